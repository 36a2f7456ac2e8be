// The board's own operations: cues made from dropped files, the search's Enter and the size
// of the cards.
#include "app/lumetta_app.h"
#include "common/ids.h"
#include "common/palette.h"
#include "platform/native_text.h"

namespace lumetta {

void LumettaApp::add_media_cues(const std::vector<MediaFile>& files) {
    if (files.empty()) {
        _set_status(QStringLiteral("沒有可新增的圖片或音效檔案"), palette::YELLOW);
        return;
    }
    for (const MediaFile& file : files) {
        Cue cue;
        cue.id = new_id();
        cue.name = platform::path_text(file.path.stem());
        (file.kind == MediaKind::image ? cue.image : cue.sound) = platform::path_text(file.path);
        cue.scene_id = _show.active_scene_id;
        _show.cues.push_back(std::move(cue));
    }
    _changed(QStringLiteral("已新增 %1 個按鈕").arg(files.size()));
}

void LumettaApp::fire_only_match(const std::vector<std::string>& cue_ids) {
    const Cue* only = cue_ids.size() == 1 ? find_by_id(_show.cues, cue_ids.front()) : nullptr;
    if (only) {
        // A copy: firing may change the list the record lives in.
        const Cue cue = *only;
        SourceScope scope(*this, TriggerSource::click);
        trigger(cue);
        return;
    }
    if (cue_ids.size() > 1)
        _set_status(QStringLiteral("有 %1 個按鈕符合搜尋，請輸入更多文字").arg(cue_ids.size()), palette::YELLOW);
    else
        _set_status(QStringLiteral("沒有符合搜尋的按鈕"), palette::YELLOW);
}

void LumettaApp::set_card_size(CardSize size) {
    if (size == card_size()) return;
    write_setting(_show.settings, setting::card_size, size);
    _save();
    _render_cards();
    _set_status(QStringLiteral("卡片大小已切換為%1").arg(card_size_label(size)), palette::GREEN);
}

}  // namespace lumetta
