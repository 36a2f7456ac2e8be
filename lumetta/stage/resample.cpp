#include "stage/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define LUMETTA_SSE2 1
#endif

#include "stage/image_render.h"
#include "stage/stage_logic.h"

namespace lumetta::stage {

namespace {

constexpr int PRECISION = 14;  // weights are fixed point with 14 fraction bits
constexpr int ONE = 1 << PRECISION;

// Pure arithmetic on buffers the caller owns: the helper thread is joined before return.
template <class Work>
void split_rows(int rows, long long cost, Work&& work) {
    if (rows < 16 || cost < 200000 || std::thread::hardware_concurrency() < 2) {
        work(0, rows);
        return;
    }
    const int mid = rows / 2;
    std::thread helper([&] { work(mid, rows); });
    work(0, mid);
    helper.join();
}

inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A copy of the pixels with a border of clear pixels, so every tap reads inside memory.
struct Padded {
    std::vector<uint8_t> bytes;
    const uint8_t* view = nullptr;  // the pixels themselves, when no copy is needed
    int stride = 0, pad = 0;
    const uint8_t* at(int x, int y) const {
        return (view ? view : bytes.data()) + size_t(y + pad) * stride + size_t(x + pad) * 4;
    }
};

// The copy lives in memory the calling thread keeps (see scratch()), valid until its next call.
Padded padded_copy(const QImage& src, int pad_x_right, int pad) {
    thread_local std::vector<uint8_t> kept;
    Padded p;
    p.pad = pad;
    p.stride = (src.width() + pad + pad_x_right) * 4;
    kept.assign(size_t(p.stride) * (src.height() + 2 * pad), 0);
    for (int y = 0; y < src.height(); ++y)
        std::memcpy(kept.data() + size_t(y + pad) * p.stride + size_t(pad) * 4, src.constScanLine(y),
                    size_t(src.width()) * 4);
    p.view = kept.data();
    return p;
}

// Fresh multi-megabyte buffers cost a page fault per 4 KB on every drawing; each drawing
// thread keeps its scratch memory instead.
uint8_t* scratch(size_t bytes) {
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
}

double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Taps of one axis: for each output position the first input index and an even number of
// weights (the last may be a zero pad), stored in pairs for the SIMD multiply-add.
struct Taps {
    int count = 0;  // even
    std::vector<int> start;
    std::vector<int16_t> weights;  // out × count
};

Taps lanczos_taps(int in, int out) {
    const double scale = double(in) / out;
    const double filterscale = std::max(scale, 1.0);
    const double support = 3.0 * filterscale;
    int ksize = int(std::ceil(support)) * 2 + 1;
    ksize += ksize % 2;
    Taps taps;
    taps.count = ksize;
    taps.start.resize(size_t(out));
    taps.weights.assign(size_t(out) * ksize, 0);
    std::vector<double> w(static_cast<size_t>(ksize), 0.0);
    for (int x = 0; x < out; ++x) {
        const double centre = (x + 0.5) * scale;
        const int lo = std::max(int(centre - support + 0.5), 0);
        const int hi = std::min(int(centre + support + 0.5), in);
        const int n = std::min(hi - lo, ksize);
        double sum = 0.0;
        for (int k = 0; k < n; ++k) {
            w[k] = lanczos3((lo + k - centre + 0.5) / filterscale);
            sum += w[k];
        }
        int16_t* out_w = &taps.weights[size_t(x) * ksize];
        int isum = 0, biggest = 0;
        for (int k = 0; k < n; ++k) {
            out_w[k] = int16_t(std::lround(sum != 0.0 ? w[k] / sum * ONE : 0.0));
            isum += out_w[k];
            if (out_w[k] > out_w[biggest]) biggest = k;
        }
        if (n > 0) out_w[biggest] = int16_t(out_w[biggest] + (ONE - isum));
        taps.start[size_t(x)] = lo;
        if (lo + ksize > in && ksize <= in) {
            // Slide the window back inside the image, weights after it, so no tap reads
            // past the last pixel (the slid-in taps weigh 0).
            const int shift = lo + ksize - in;
            for (int k = ksize - 1; k >= 0; --k) out_w[k] = k >= shift ? out_w[k - shift] : 0;
            taps.start[size_t(x)] = lo - shift;
        }
    }
    return taps;
}

inline int32_t pair(int16_t a, int16_t b) { return int32_t(uint16_t(a)) | (int32_t(uint16_t(b)) << 16); }

// One pass along rows: dst(x, y) = Σ w · src(start + k, y), for rows [row0, row1) and
// columns [x0, x1).
void horizontal_pass(const Padded& src, int row0, int row1, const Taps& taps, uint8_t* dst, int dst_stride, int x0,
                     int x1) {
    split_rows(row1 - row0, (long long)(row1 - row0) * (x1 - x0) * taps.count, [&](int r0, int r1) {
        for (int y = row0 + r0; y < row0 + r1; ++y) {
            const uint8_t* row = src.at(0, y);
            uint8_t* out = dst + size_t(y) * dst_stride;
            for (int x = x0; x < x1; ++x) {
                const int16_t* w = &taps.weights[size_t(x) * taps.count];
                const uint8_t* p = row + size_t(taps.start[size_t(x)]) * 4;
#ifdef LUMETTA_SSE2
                const __m128i zero = _mm_setzero_si128();
                __m128i acc = _mm_set1_epi32(1 << (PRECISION - 1));
                for (int k = 0; k < taps.count; k += 2) {
                    __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * 4)), zero);
                    v = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_set1_epi32(pair(w[k], w[k + 1]))));
                }
                acc = _mm_srai_epi32(acc, PRECISION);
                acc = _mm_packs_epi32(acc, acc);
                const int px = _mm_cvtsi128_si32(_mm_packus_epi16(acc, acc));
                std::memcpy(out + size_t(x) * 4, &px, 4);
#else
                int acc[4] = {1 << (PRECISION - 1), 1 << (PRECISION - 1), 1 << (PRECISION - 1), 1 << (PRECISION - 1)};
                for (int k = 0; k < taps.count; ++k)
                    for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[k * 4 + c];
                for (int c = 0; c < 4; ++c) out[x * 4 + c] = clamp8(acc[c] >> PRECISION);
#endif
            }
        }
    });
}

// One pass along columns: dst(x, y) = Σ w · src(x, start + k) for the rows and columns of
// clip; rows past the end are clear.
void vertical_pass(const uint8_t* src, int src_stride, int src_rows, const Taps& taps, const QRect& clip, QImage& dst) {
    std::vector<uint8_t> clear_row(size_t(src_stride), 0);
    const auto row_at = [&](int y) { return y < src_rows ? src + size_t(y) * src_stride : clear_row.data(); };
    const int x_begin = clip.left(), width = clip.right() + 1;
    split_rows(clip.height(), (long long)clip.height() * clip.width() * taps.count, [&](int r0, int r1) {
        for (int y = clip.top() + r0; y < clip.top() + r1; ++y) {
            const int16_t* w = &taps.weights[size_t(y) * taps.count];
            const int first = taps.start[size_t(y)];
            uint8_t* out = dst.scanLine(y);
#ifdef LUMETTA_SSE2
            const __m128i zero = _mm_setzero_si128();
            for (int x = x_begin; x < width; x += 2) {
                __m128i acc0 = _mm_set1_epi32(1 << (PRECISION - 1)), acc1 = acc0;
                for (int k = 0; k < taps.count; k += 2) {
                    const __m128i a = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row_at(first + k) + size_t(x) * 4)), zero);
                    const __m128i b = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row_at(first + k + 1) + size_t(x) * 4)), zero);
                    const __m128i wk = _mm_set1_epi32(pair(w[k], w[k + 1]));
                    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wk));
                    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wk));
                }
                acc0 = _mm_srai_epi32(acc0, PRECISION);
                acc1 = _mm_srai_epi32(acc1, PRECISION);
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc0, acc1), zero);
                if (x + 1 < width) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(x) * 4), bytes);
                } else {
                    const int px = _mm_cvtsi128_si32(bytes);
                    std::memcpy(out + size_t(x) * 4, &px, 4);
                }
            }
#else
            for (int x = x_begin; x < width; ++x) {
                int acc[4] = {1 << (PRECISION - 1), 1 << (PRECISION - 1), 1 << (PRECISION - 1), 1 << (PRECISION - 1)};
                for (int k = 0; k < taps.count; ++k) {
                    const uint8_t* p = row_at(first + k) + size_t(x) * 4;
                    for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
                }
                for (int c = 0; c < 4; ++c) out[x * 4 + c] = clamp8(acc[c] >> PRECISION);
            }
#endif
        }
    });
}

// Bicubic weights (a = -0.5) for fractions in 1/32 steps, as 4 rows × 2 tap pairs per
// (fy, fx), normalised so that each 4 × 4 set sums to ONE.
constexpr int FRACTIONS = 32;
struct CubicTable {
    int32_t pairs[FRACTIONS + 1][FRACTIONS + 1][4][2];
    int16_t plain[FRACTIONS + 1][FRACTIONS + 1][4][4];
    CubicTable() {
        const auto kernel = [](double t) {
            const double a = -0.5;
            t = std::abs(t);
            if (t <= 1.0) return (a + 2) * t * t * t - (a + 3) * t * t + 1;
            if (t < 2.0) return a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
            return 0.0;
        };
        for (int fy = 0; fy <= FRACTIONS; ++fy)
            for (int fx = 0; fx <= FRACTIONS; ++fx) {
                double wx[4], wy[4];
                for (int j = 0; j < 4; ++j) {
                    wx[j] = kernel(j - 1 - double(fx) / FRACTIONS);
                    wy[j] = kernel(j - 1 - double(fy) / FRACTIONS);
                }
                int sum = 0, br = 1, bc = 1;
                for (int r = 0; r < 4; ++r)
                    for (int c = 0; c < 4; ++c) {
                        plain[fy][fx][r][c] = int16_t(std::lround(wx[c] * wy[r] * ONE));
                        sum += plain[fy][fx][r][c];
                        if (plain[fy][fx][r][c] > plain[fy][fx][br][bc]) br = r, bc = c;
                    }
                plain[fy][fx][br][bc] = int16_t(plain[fy][fx][br][bc] + (ONE - sum));
                for (int r = 0; r < 4; ++r) {
                    pairs[fy][fx][r][0] = pair(plain[fy][fx][r][0], plain[fy][fx][r][1]);
                    pairs[fy][fx][r][1] = pair(plain[fy][fx][r][2], plain[fy][fx][r][3]);
                }
            }
    }
};

const CubicTable& cubic_table() {
    static const CubicTable table;
    return table;
}

}  // namespace

QImage lanczos_scale(const QImage& src_in, QSize target, QRect clip) {
    if (src_in.isNull() || target.isEmpty()) return {};
    const QRect whole(QPoint(0, 0), target);
    clip = clip.isNull() ? whole : clip.intersected(whole);
    const QImage src = src_in.format() == FRAME_FORMAT ? src_in : src_in.convertToFormat(FRAME_FORMAT);
    QImage out = new_frame(target);
    if (out.isNull()) return {};
    if (clip != whole) out.fill(0);
    if (clip.isEmpty()) return out;
    const Taps htaps = lanczos_taps(src.width(), target.width());
    const Taps vtaps = lanczos_taps(src.height(), target.height());
    // Only the source rows that the clipped output rows reach.
    const int row0 = vtaps.start[size_t(clip.top())];
    int row1 = row0;
    for (int y = clip.top(); y <= clip.bottom(); ++y) row1 = std::max(row1, vtaps.start[size_t(y)] + vtaps.count);
    row1 = std::min(row1, src.height());
    // Taps stay inside rows at least as wide as the window; narrower images get a padded copy
    // whose extra columns read as clear.
    Padded padded;
    if (htaps.count > src.width()) {
        padded = padded_copy(src, htaps.count + 2, 0);
    } else {
        padded.stride = int(src.bytesPerLine());
        padded.view = src.constBits();
    }
    const int mid_stride = (target.width() + 2) * 4;
    uint8_t* mid = scratch(size_t(mid_stride) * src.height());
    horizontal_pass(padded, row0, row1, htaps, mid, mid_stride, clip.left(), clip.right() + 1);
    vertical_pass(mid, mid_stride, src.height(), vtaps, clip, out);
    return out;
}

QImage bicubic_turn(const QImage& src_in, double degrees, QRect clip) {
    if (src_in.isNull()) return {};
    const QImage src = src_in.format() == FRAME_FORMAT ? src_in : src_in.convertToFormat(FRAME_FORMAT);
    const int w = src.width(), h = src.height();
    const QSize extent = rotated_extent(src.size(), degrees);
    const QRect whole(QPoint(0, 0), extent);
    clip = clip.isNull() ? whole : clip.intersected(whole);
    QImage out = new_frame(extent);
    if (out.isNull()) return {};
    out.fill(0);
    if (clip.isEmpty()) return out;
    const Padded padded = padded_copy(src, 2, 2);
    const CubicTable& table = cubic_table();
    const double rad = degrees * M_PI / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    const double half_w = extent.width() / 2.0, half_h = extent.height() / 2.0;
    // Source positions in 16.16 fixed point: stepping along a row is two additions.
    constexpr double FIX = 65536.0;
    const auto du = std::int64_t(std::llround(c * FIX)), dv = std::int64_t(std::llround(-s * FIX));
    split_rows(clip.height(), (long long)clip.width() * clip.height() * 16, [&](int r0, int r1) {
        for (int y = clip.top() + r0; y < clip.top() + r1; ++y) {
            // Inverse of the clockwise turn, pixel centres to pixel centres.
            const double dy = y + 0.5 - half_h;
            // Stepped from column 0 so that a clipped drawing samples exactly the same places.
            const double dx0 = 0.5 - half_w;
            std::int64_t u = std::llround((c * dx0 + s * dy + w / 2.0 - 0.5) * FIX) + du * clip.left();
            std::int64_t v = std::llround((-s * dx0 + c * dy + h / 2.0 - 0.5) * FIX) + dv * clip.left();
            auto* line = reinterpret_cast<uint32_t*>(out.scanLine(y));
            for (int x = clip.left(); x <= clip.right(); ++x, u += du, v += dv) {
                const int ix = int(u >> 16), iy = int(v >> 16);
                if (ix < -1 || ix > w - 1 || iy < -1 || iy > h - 1) continue;
                const int fx = int(((u & 0xFFFF) * FRACTIONS + 0x8000) >> 16);
                const int fy = int(((v & 0xFFFF) * FRACTIONS + 0x8000) >> 16);
#ifdef LUMETTA_SSE2
                const __m128i zero = _mm_setzero_si128();
                __m128i acc = _mm_set1_epi32(1 << (PRECISION - 1));
                for (int r = 0; r < 4; ++r) {
                    const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded.at(ix - 1, iy - 1 + r)));
                    __m128i lo = _mm_unpacklo_epi8(px, zero), hi = _mm_unpackhi_epi8(px, zero);
                    lo = _mm_unpacklo_epi16(lo, _mm_srli_si128(lo, 8));
                    hi = _mm_unpacklo_epi16(hi, _mm_srli_si128(hi, 8));
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(lo, _mm_set1_epi32(table.pairs[fy][fx][r][0])));
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(hi, _mm_set1_epi32(table.pairs[fy][fx][r][1])));
                }
                acc = _mm_srai_epi32(acc, PRECISION);
                acc = _mm_packs_epi32(acc, acc);
                line[x] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(acc, acc)));
#else
                int acc[4] = {1 << (PRECISION - 1), 1 << (PRECISION - 1), 1 << (PRECISION - 1), 1 << (PRECISION - 1)};
                for (int r = 0; r < 4; ++r) {
                    const uint8_t* p = padded.at(ix - 1, iy - 1 + r);
                    for (int k = 0; k < 4; ++k)
                        for (int ch = 0; ch < 4; ++ch) acc[ch] += table.plain[fy][fx][r][k] * p[k * 4 + ch];
                }
                uint8_t bytes[4];
                for (int ch = 0; ch < 4; ++ch) bytes[ch] = clamp8(acc[ch] >> PRECISION);
                std::memcpy(&line[x], bytes, 4);
#endif
            }
        }
    });
    return out;
}

}  // namespace lumetta::stage
