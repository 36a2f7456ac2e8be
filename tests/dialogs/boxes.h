#pragma once
// Stands in for the message boxes and choosers a dialog puts up (warnings, errors, notes,
// yes/no questions, the file and colour choosers): each is recorded in order, with the
// window it was put over, and answered with what the test set.
#include "widgets/dialog_frame.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace lumetta::test {

struct Boxes {
    QStringList seen;                    // "title|text" of every box and question
    QList<QWidget*> over;                // the window each of them was put over
    bool answer = true;                  // to a question, once answers is used up
    QList<bool> answers;                 // to the next questions, in order
    std::function<void()> while_asking;  // runs once, at the next question
    QStringList chosen;                  // "title|filter" or "title|initial colour" of every chooser
    QString file;                        // the file chooser's answer; empty: cancelled
    QColor color;                        // the colour chooser's answer; invalid: cancelled

    WarningBox box() {
        return [this](QWidget* parent, const QString& title, const QString& text) {
            over << parent;
            seen << title + "|" + text;
        };
    }
    QuestionBox question() {
        return [this](QWidget* parent, const QString& title, const QString& text) {
            over << parent;
            seen << title + "|" + text;
            const std::function<void()> meanwhile = std::exchange(while_asking, nullptr);
            if (meanwhile) meanwhile();
            return answers.isEmpty() ? answer : answers.takeFirst();
        };
    }
    std::function<QString(QWidget*, const QString&, const QString&)> file_chooser() {
        return [this](QWidget* parent, const QString& title, const QString& filter) {
            over << parent;
            chosen << title + "|" + filter;
            return file;
        };
    }
    std::function<QColor(QWidget*, const QColor&, const QString&)> color_chooser() {
        return [this](QWidget* parent, const QColor& initial, const QString& title) {
            over << parent;
            chosen << title + "|" + initial.name();
            return color;
        };
    }

    // Stands in for every box and chooser of dialog: each seam it has is set.
    template <class Dialog>
    Dialog* attach(Dialog* dialog) {
        if constexpr (requires(Dialog & d) { d.warn = box(); }) dialog->warn = box();
        if constexpr (requires(Dialog & d) { d.error_box = box(); }) dialog->error_box = box();
        if constexpr (requires(Dialog & d) { d.info = box(); }) dialog->info = box();
        if constexpr (requires(Dialog & d) { d.ask_yes_no = question(); }) dialog->ask_yes_no = question();
        if constexpr (requires(Dialog & d) { d.open_file = file_chooser(); }) dialog->open_file = file_chooser();
        if constexpr (requires(Dialog & d) { d.pick_color = color_chooser(); }) dialog->pick_color = color_chooser();
        return dialog;
    }
};

}  // namespace lumetta::test
