/*
 * Resamples 32-bit premultiplied frames in fixed point: a two-pass Lanczos scale and a one-pass
 * bicubic turn. lanczos_scale() gets the weights of both axes, filters source rows into a scratch
 * buffer, then filters that buffer's columns into the output. bicubic_turn() walks the output in
 * tiles, maps a pixel back to a source position and blends 4 × 4 pixels of a bordered copy with
 * weights from a table. Large jobs are split between the calling thread and one helper. Scratch
 * memory, the bordered copy and kept weights belong to the calling thread, so they are fetched
 * before the split. AVX2, SSE2 and plain loops do the same arithmetic.
 */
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
// Wider kernels, chosen at run time: the program is built for any x86-64.
#if defined(LUMETTA_SSE2) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define LUMETTA_AVX2 1
#define AVX2_CODE __attribute__((target("avx2")))
#endif
#include <atomic>

#include "stage/image_render.h"
#include "stage/stage_logic.h"

namespace lumetta::stage {

namespace {

constexpr int PRECISION = 14;  // weights are fixed point with 14 fraction bits
// A weight of 1.0 is 16384, which fits the signed 16 bits that the SIMD multiply-add takes. A byte
// of 255 at full weight gives 255 × 16384 = 4177920; adding half of ONE (8192) and shifting right
// by 14 gives 255 again.
constexpr int ONE = 1 << PRECISION;

// Relaxed reads suffice because the flag guards no other data. A pass reads it once before
// splitting its rows, so both halves use the same kernels.
std::atomic<bool> wide_allowed{true};

bool wide_vectors() {
#ifdef LUMETTA_AVX2
    static const bool present = __builtin_cpu_supports("avx2");
    return present && wide_allowed.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

// Pure arithmetic on buffers the caller owns: the helper thread is joined before return.
template <class Work>
void split_rows(int rows, long long cost, Work&& work) {
    // The cost is output pixels times taps, and a small job would not repay starting a thread: 100
    // × 100 pixels with 8 taps cost 80000 and stay here. hardware_concurrency() may return 0 when
    // the count is unknown, which also means no helper.
    if (rows < 16 || cost < 200000 || std::thread::hardware_concurrency() < 2) {
        work(0, rows);
        return;
    }
    const int mid = rows / 2;
    // Both halves run work at the same time through one reference, so it may write only to the
    // rows it is given. Thread-local memory fetched inside work would be the helper's own, not the
    // caller's.
    std::thread helper([&] { work(mid, rows); });
    work(0, mid);
    helper.join();
}

// The kernels have negative lobes, so a weighted sum can land below 0 or above 255. The SIMD loops
// get the same cut from their saturating packs.
inline uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// A copy of the pixels with a border of clear pixels, so every tap reads inside memory.
struct Padded {
    std::vector<uint8_t> bytes;
    // Borrowed memory: either the source image's own pixels or the calling thread's kept copy. A
    // Padded must not be used after that image goes or after the next padded_copy() on the thread.
    const uint8_t* view = nullptr;  // the pixels themselves, when no copy is needed
    // The stride is in bytes, the pad in pixels; pad is the border at the left and top, so at()
    // accepts coordinates down to -pad.
    int stride = 0, pad = 0;
    const uint8_t* at(int x, int y) const {
        return (view ? view : bytes.data()) + size_t(y + pad) * stride + size_t(x + pad) * 4;
    }
};

// The copy lives in memory the calling thread keeps (see scratch()), valid until its next call.
// The steps of a turn all start from the same picture: its copy is made once.
Padded padded_copy(const QImage& src, int pad_x_right, int pad) {
    thread_local std::vector<uint8_t> kept;
    // Describes what kept holds now. Qt gives an image a new cacheKey() when its pixels are
    // changed, so an edited picture does not match its old copy.
    thread_local struct {
        qint64 image = 0;
        int right = -1, pad = -1;
    } made;
    Padded p;
    p.pad = pad;
    p.stride = (src.width() + pad + pad_x_right) * 4;
    if (made.image != src.cacheKey() || made.right != pad_x_right || made.pad != pad) {
        // Forgotten before the buffer is touched: if assign() throws, the key must not vouch for a
        // half-made copy.
        made = {};
        // The zeros become the clear border once the rows are copied in. A 100 × 50 picture with 2
        // pixels on every side takes a stride of 416 bytes and 54 rows, 22464 bytes.
        kept.assign(size_t(p.stride) * (src.height() + 2 * pad), 0);
        for (int y = 0; y < src.height(); ++y)
            std::memcpy(kept.data() + size_t(y + pad) * p.stride + size_t(pad) * 4, src.constScanLine(y),
                        size_t(src.width()) * 4);
        made = {src.cacheKey(), pad_x_right, pad};
    }
    p.view = kept.data();
    return p;
}

// Clears the pixels of image outside rect (inside image).
void clear_outside(QImage& image, const QRect& rect) {
    const size_t row = size_t(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        if (y < rect.top() || y > rect.bottom()) {
            std::memset(line, 0, row);
            continue;
        }
        // right() is the last column inside the rectangle. In a row of 10 with columns 3 to 6
        // inside, this clears 3 pixels on the left and 10 - 6 - 1 = 3 on the right.
        std::memset(line, 0, size_t(rect.left()) * 4);
        std::memset(line + size_t(rect.right() + 1) * 4, 0, size_t(image.width() - rect.right() - 1) * 4);
    }
}

// Fresh multi-megabyte buffers cost a page fault per 4 KB on every drawing; each drawing
// thread keeps its scratch memory instead.
uint8_t* scratch(size_t bytes) {
    // Grows but does not shrink, and keeps the bytes of earlier drawings, so a caller must write
    // what it later reads. Growing moves the memory and ends any pointer handed out before.
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    return buffer.data();
}

// sinc(x) times sinc(x / 3), cut to zero from 3 outwards. The value at 0 is given apart because
// the formula would be 0 / 0 there. At x = 1.5 it gives about -0.135, one of the negative lobes
// that sharpen edges and cause ringing.
double lanczos3(double x) {
    if (x == 0.0) return 1.0;
    if (x <= -3.0 || x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// Puts a in the low half, where the multiply-add meets the earlier pixel of a pair, and b in the
// high half. Going through uint16_t keeps a negative a from spilling its sign bits over b:
// pair(-1, 2) is 0x0002FFFF.
inline int32_t pair(int16_t a, int16_t b) { return int32_t(uint16_t(a)) | (int32_t(uint16_t(b)) << 16); }

// Taps of one axis: for each output position the first input index and an even number of
// weights (the last may be a zero pad), also stored in pairs for the SIMD multiply-add.
struct Taps {
    // Shared by the whole axis, so the weights of output x begin at x × count and its pairs at x ×
    // count / 2.
    int count = 0;  // even
    std::vector<int> start;
    std::vector<int16_t> weights;  // out × count
    std::vector<int32_t> pairs;    // out × count / 2
};

Taps make_lanczos_taps(int in, int out) {
    const double scale = double(in) / out;
    // When reducing, the kernel is stretched by the scale so that it averages the source pixels an
    // output pixel covers; when enlarging it keeps its natural width.
    const double filterscale = std::max(scale, 1.0);
    const double support = 3.0 * filterscale;
    // Room for the widest window, rounded up to even so that the weights split into whole pairs.
    // Reducing 100 to 50 gives scale 2, support 6 and 13 + 1 = 14 taps; enlarging 50 to 100 gives
    // support 3 and 8 taps.
    int ksize = int(std::ceil(support)) * 2 + 1;
    ksize += ksize % 2;
    Taps taps;
    taps.count = ksize;
    taps.start.resize(size_t(out));
    taps.weights.assign(size_t(out) * ksize, 0);
    std::vector<double> w(static_cast<size_t>(ksize), 0.0);
    for (int x = 0; x < out; ++x) {
        // The output pixel's centre in source coordinates, with the window cut to the image.
        // Reducing 100 to 50, x = 25 has its centre at 51 and reads pixels 45 to 56; x = 0 has its
        // centre at 1 and keeps only 0 to 6.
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
            // Dividing by the sum makes up for taps cut off at an edge; without it the border
            // pixels would come out darker and partly transparent.
            out_w[k] = int16_t(std::lround(sum != 0.0 ? w[k] / sum * ONE : 0.0));
            isum += out_w[k];
            if (out_w[k] > out_w[biggest]) biggest = k;
        }
        // Rounding can leave the total a little off ONE. The largest weight takes the difference,
        // where it matters least, so an area of one colour keeps exactly that colour.
        if (n > 0) out_w[biggest] = int16_t(out_w[biggest] + (ONE - isum));
        taps.start[size_t(x)] = lo;
        // With in = 100, 14 taps and lo = 90, the window would end at 104: shift is 4, the start
        // becomes 86 and the weights move up by 4. The weights pushed out are zeros, since hi was
        // cut at in. An image narrower than the window cannot be helped this way; the passes give
        // it clear pixels to read.
        if (lo + ksize > in && ksize <= in) {
            // Slide the window back inside the image, weights after it, so no tap reads
            // past the last pixel (the slid-in taps weigh 0).
            const int shift = lo + ksize - in;
            // Runs from the last weight down because the move is in place; upwards it would
            // overwrite weights still to be moved.
            for (int k = ksize - 1; k >= 0; --k) out_w[k] = k >= shift ? out_w[k - shift] : 0;
            taps.start[size_t(x)] = lo - shift;
        }
    }
    // An even count keeps a pair from straddling two output positions.
    taps.pairs.resize(taps.weights.size() / 2);
    for (size_t i = 0; i < taps.pairs.size(); ++i) taps.pairs[i] = pair(taps.weights[2 * i], taps.weights[2 * i + 1]);
    return taps;
}

// The steps of a zoom come back to the same few sizes: their taps are kept.
const Taps& lanczos_taps(int in, int out) {
    struct Kept {
        int in = 0, out = 0;
        Taps taps;
    };
    // One list per thread needs no lock. The returned reference points into it and holds only
    // until the next call, which may erase an entry or move the storage.
    thread_local std::vector<Kept> kept;
    for (Kept& k : kept)
        if (k.in == in && k.out == out) return k.taps;
    constexpr size_t KEEP = 24;
    // The entry added first goes, however recently it was used.
    if (kept.size() >= KEEP) kept.erase(kept.begin());
    kept.push_back({in, out, make_lanczos_taps(in, out)});
    return kept.back().taps;
}

#ifdef LUMETTA_AVX2
// Four taps a step (two at the end): the pixels' channels interleaved in pairs, a pair of
// weights per lane; two output pixels at a time, for the processor to overlap.
AVX2_CODE inline __m128i sum_and_round(__m256i acc, __m128i tail) {
    // The two lanes hold partial sums of the same four channels, so folding them together and
    // adding the last two taps completes the pixel. Adding half of ONE before the shift rounds to
    // nearest.
    __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)), tail);
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (PRECISION - 1))), PRECISION);
    return _mm_packs_epi32(sum, sum);
}

AVX2_CODE inline __m256i four_taps(const uint8_t* p, const int32_t* w) {
    // Sets the same channel of neighbouring pixels side by side: bytes 0 and 4 are the first
    // channel of pixels 0 and 1. The multiply-add then yields one sum per channel.
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    // The first weight pair fills the low lane, which holds pixels 0 and 1; the second fills the
    // high lane with pixels 2 and 3.
    const __m256i spread = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    const __m256i v =
        _mm256_cvtepu8_epi16(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order));
    const __m256i wk = _mm256_permutevar8x32_epi32(
        _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w))), spread);
    return _mm256_madd_epi16(v, wk);
}

AVX2_CODE inline __m128i two_taps(bool any, const uint8_t* p, const int32_t* w) {
    // Without a tail the pointers already stand past the window's taps, so nothing may be loaded.
    // With one, the 8-byte load takes just the two pixels left.
    if (!any) return _mm_setzero_si128();
    const __m128i order = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m128i v = _mm_cvtepu8_epi16(_mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), order));
    return _mm_madd_epi16(v, _mm_set1_epi32(*w));
}

AVX2_CODE void horizontal_rows_avx2(const Padded& src, int y0, int y1, const Taps& taps, uint8_t* dst, int dst_stride,
                                    int x0, int x1) {
    // The count is even, so after the groups of four either nothing or two taps remain: 14 taps
    // give half = 7 pairs, quads = 12 and a tail.
    const int half = taps.count / 2, quads = taps.count / 4 * 4;
    const bool tail = quads != taps.count;
    for (int y = y0; y < y1; ++y) {
        const uint8_t* row = src.at(0, y);
        uint8_t* out = dst + size_t(y) * dst_stride;
        int x = x0;
        for (; x + 2 <= x1; x += 2) {
            const int32_t* wa = &taps.pairs[size_t(x) * half];
            const int32_t* wb = wa + half;
            const uint8_t* pa = row + size_t(taps.start[size_t(x)]) * 4;
            const uint8_t* pb = row + size_t(taps.start[size_t(x) + 1]) * 4;
            __m256i acc_a = _mm256_setzero_si256(), acc_b = acc_a;
            // k counts taps: a tap is 4 bytes of pixels but half an entry of the pairs, hence k *
            // 4 and k / 2.
            for (int k = 0; k < quads; k += 4) {
                acc_a = _mm256_add_epi32(acc_a, four_taps(pa + k * 4, wa + k / 2));
                acc_b = _mm256_add_epi32(acc_b, four_taps(pb + k * 4, wb + k / 2));
            }
            const __m128i a = sum_and_round(acc_a, two_taps(tail, pa + quads * 4, wa + quads / 2));
            const __m128i b = sum_and_round(acc_b, two_taps(tail, pb + quads * 4, wb + quads / 2));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(x) * 4),
                             _mm_packus_epi16(_mm_unpacklo_epi64(a, b), a));
        }
        // An odd last column is stored as 4 bytes, so nothing is written at or beyond x1.
        if (x < x1) {
            const int32_t* w = &taps.pairs[size_t(x) * half];
            const uint8_t* p = row + size_t(taps.start[size_t(x)]) * 4;
            __m256i acc = _mm256_setzero_si256();
            for (int k = 0; k < quads; k += 4) acc = _mm256_add_epi32(acc, four_taps(p + k * 4, w + k / 2));
            const __m128i a = sum_and_round(acc, two_taps(tail, p + quads * 4, w + quads / 2));
            const int px = _mm_cvtsi128_si32(_mm_packus_epi16(a, a));
            std::memcpy(out + size_t(x) * 4, &px, 4);
        }
    }
}

// Four pixels a step; gives the column where the narrower code takes over.
template <class RowAt>
AVX2_CODE int vertical_row_avx2(const RowAt& row_at, const int32_t* w, int count, int first, int x_begin, int width,
                                uint8_t* out) {
    // The rounding half is in the sums from the start, so the shift after the loop needs no
    // further addition.
    const __m256i round = _mm256_set1_epi32(1 << (PRECISION - 1));
    int x = x_begin;
    for (; x + 4 <= width; x += 4) {
        __m256i acc0 = round, acc1 = round;
        // Two source rows a step, interleaved so that the multiply-add weighs a pixel of one row
        // and the pixel below it together. This relies on row_at() giving readable memory even for
        // rows past the image.
        for (int k = 0; k < count; k += 2) {
            const __m256i a = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_at(first + k) + size_t(x) * 4)));
            const __m256i b = _mm256_cvtepu8_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row_at(first + k + 1) + size_t(x) * 4)));
            const __m256i wk = _mm256_set1_epi32(w[k / 2]);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wk));  // pixels 0 and 2
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wk));  // pixels 1 and 3
        }
        acc0 = _mm256_srai_epi32(acc0, PRECISION);
        acc1 = _mm256_srai_epi32(acc1, PRECISION);
        const __m256i words = _mm256_packs_epi32(acc0, acc1);  // per lane: pixel 0|2, then 1|3
        // The pack works within lanes and leaves pixels 0 1 0 1 | 2 3 2 3. Taking the 8-byte parts
        // 0 and 2 first brings pixels 0 to 3 together in the low half.
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(3, 1, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t(x) * 4), _mm256_castsi256_si128(bytes));
    }
    // width is the end column, not a number of columns. From x_begin = 1 to width = 10 the loop
    // draws 1 to 8 and returns 9.
    return x;
}
#endif

// One pass along rows: dst(x, y) = Σ w · src(start + k, y), for rows [row0, row1) and
// columns [x0, x1).
void horizontal_pass(const Padded& src, int row0, int row1, const Taps& taps, uint8_t* dst, int dst_stride, int x0,
                     int x1) {
    const bool wide = wide_vectors();
    // split_rows() counts from 0, so row0 is added back inside. Output rows keep their source row
    // number: the row for source row 40 lands at 40 × dst_stride even when row0 is 40.
    split_rows(row1 - row0, (long long)(row1 - row0) * (x1 - x0) * taps.count, [&](int r0, int r1) {
#ifdef LUMETTA_AVX2
        if (wide) {
            horizontal_rows_avx2(src, row0 + r0, row0 + r1, taps, dst, dst_stride, x0, x1);
            // Leaves only this half's work; the other half runs its own call.
            return;
        }
#endif
        for (int y = row0 + r0; y < row0 + r1; ++y) {
            const uint8_t* row = src.at(0, y);
            uint8_t* out = dst + size_t(y) * dst_stride;
            for (int x = x0; x < x1; ++x) {
                [[maybe_unused]] const int16_t* w = &taps.weights[size_t(x) * taps.count];
                const uint8_t* p = row + size_t(taps.start[size_t(x)]) * 4;
#ifdef LUMETTA_SSE2
                const int32_t* wp = &taps.pairs[size_t(x) * (taps.count / 2)];
                const __m128i zero = _mm_setzero_si128();
                __m128i acc = _mm_set1_epi32(1 << (PRECISION - 1));
                // Two taps a step. A zero-weight pad tap is loaded like the others, which is why
                // the window must lie in readable memory for its full count.
                for (int k = 0; k < taps.count; k += 2) {
                    __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k * 4)), zero);
                    v = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
                    acc = _mm_add_epi32(acc, _mm_madd_epi16(v, _mm_set1_epi32(wp[k / 2])));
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
    // Stands in for rows below the image when it has fewer rows than taps: 5 rows kept at 5 still
    // use 8 taps. Those taps weigh 0, but the loops load them all the same. It is as long as a
    // source row, so the same column offsets apply.
    std::vector<uint8_t> clear_row(size_t(src_stride), 0);
    const auto row_at = [&](int y) { return y < src_rows ? src + size_t(y) * src_stride : clear_row.data(); };
    // width is the column after the last one drawn, so a clip of columns 10 to 19 gives 10 and 20.
    const int x_begin = clip.left(), width = clip.right() + 1;
    const bool wide = wide_vectors();
    split_rows(clip.height(), (long long)clip.height() * clip.width() * taps.count, [&](int r0, int r1) {
        for (int y = clip.top() + r0; y < clip.top() + r1; ++y) {
            [[maybe_unused]] const int16_t* w = &taps.weights[size_t(y) * taps.count];
            const int first = taps.start[size_t(y)];
            // scanLine() would copy an image whose pixels are shared. dst must have no other
            // holder here, since both threads take their row pointers from it.
            uint8_t* out = dst.scanLine(y);
            int x_from = x_begin;
#ifdef LUMETTA_AVX2
            if (wide)
                x_from = vertical_row_avx2(row_at, &taps.pairs[size_t(y) * (taps.count / 2)], taps.count, first,
                                           x_begin, width, out);
#endif
#ifdef LUMETTA_SSE2
            const __m128i zero = _mm_setzero_si128();
            // Two pixels a step from wherever the wider loop stopped. On an odd last column the
            // loads reach one pixel past it, which the spare columns of lanczos_scale()'s buffer
            // allow for.
            for (int x = x_from; x < width; x += 2) {
                __m128i acc0 = _mm_set1_epi32(1 << (PRECISION - 1)), acc1 = acc0;
                for (int k = 0; k < taps.count; k += 2) {
                    const __m128i a = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row_at(first + k) + size_t(x) * 4)), zero);
                    const __m128i b = _mm_unpacklo_epi8(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row_at(first + k + 1) + size_t(x) * 4)), zero);
                    const __m128i wk = _mm_set1_epi32(taps.pairs[size_t(y) * (taps.count / 2) + size_t(k / 2)]);
                    acc0 = _mm_add_epi32(acc0, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), wk));
                    acc1 = _mm_add_epi32(acc1, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), wk));
                }
                acc0 = _mm_srai_epi32(acc0, PRECISION);
                acc1 = _mm_srai_epi32(acc1, PRECISION);
                const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc0, acc1), zero);
                // The second pixel of an odd last step was read from spare memory and must not
                // reach the output, so only the first is stored.
                if (x + 1 < width) {
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size_t(x) * 4), bytes);
                } else {
                    const int px = _mm_cvtsi128_si32(bytes);
                    std::memcpy(out + size_t(x) * 4, &px, 4);
                }
            }
#else
            for (int x = x_from; x < width; ++x) {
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
// Both indices run to 32 inclusive, because sample_at() rounds a fraction just under 1 up to 32.
// That entry puts the full weight on the next pixel, as fraction 0 does on the current one.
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
                    // Tap j lies at offset j - 1 from the whole position, so its distance from the
                    // sample is j - 1 - fx / 32. At fx = 16 the distances are -1.5, -0.5, 0.5 and
                    // 1.5, and the weights -0.0625, 0.5625, 0.5625 and -0.0625, which add up to 1.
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
                // As with the Lanczos taps, the largest weight takes the rounding remainder so
                // that flat colour stays exact.
                plain[fy][fx][br][bc] = int16_t(plain[fy][fx][br][bc] + (ONE - sum));
                for (int r = 0; r < 4; ++r) {
                    pairs[fy][fx][r][0] = pair(plain[fy][fx][r][0], plain[fy][fx][r][1]);
                    pairs[fy][fx][r][1] = pair(plain[fy][fx][r][2], plain[fy][fx][r][3]);
                }
            }
    }
};

const CubicTable& cubic_table() {
    // Built once on first use, with the language's guard for static locals. bicubic_turn() fetches
    // it before splitting, so both threads just read it.
    static const CubicTable table;
    return table;
}

// Where a turned pixel samples the source, from its 16.16 position: the top-left of its 4 × 4
// pixels (ix - 1, iy - 1) and the fractions' table indices; false when it falls outside.
struct Sample {
    int ix, iy, fx, fy;
};
inline bool sample_at(std::int64_t u, std::int64_t v, int w, int h, Sample& s) {
    // The shift rounds down, also below zero: a position of -0.25 gives index -1 and fraction
    // 0.75, table index 24.
    s.ix = int(u >> 16);
    s.iy = int(v >> 16);
    // The 4 × 4 block spans ix - 1 to ix + 2, so these limits let it reach from -2 to w + 1. That
    // is exactly the border of 2 that bicubic_turn() asks for; widening either one means widening
    // the other.
    if (s.ix < -1 || s.ix > w - 1 || s.iy < -1 || s.iy > h - 1) return false;
    // Rounds the fraction to the nearest 1/32: 0x8000 gives 16, and 0xFFFF gives 32 rather than
    // wrapping to 0.
    s.fx = int(((u & 0xFFFF) * FRACTIONS + 0x8000) >> 16);
    s.fy = int(((v & 0xFFFF) * FRACTIONS + 0x8000) >> 16);
    return true;
}

#ifdef LUMETTA_AVX2
// One turned pixel from the 4 × 4 pixels at (ix - 1, iy - 1): two rows a step, one per lane.
AVX2_CODE __attribute__((always_inline)) inline uint32_t cubic_pixel_avx2(const Padded& padded, int ix, int iy,
                                                                          const int32_t* pairs) {
    const __m256i order = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0, 4, 1, 5, 2, 6, 3, 7,
                                           8, 12, 9, 13, 10, 14, 11, 15);
    // Loading at pairs + r * 2 brings in the four weight pairs of rows r and r + 1. first picks
    // the left pair of both rows, entries 0 and 2, and second the right pair, entries 1 and 3,
    // matching the low and high unpacks below.
    const __m256i first = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2), second = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    for (int r = 0; r < 4; r += 2) {
        const __m256i rows = _mm256_shuffle_epi8(
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(
                                        reinterpret_cast<const __m128i*>(padded.at(ix - 1, iy - 1 + r)))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded.at(ix - 1, iy + r))), 1),
            order);
        const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + r * 2)));
        acc = _mm256_add_epi32(
            acc, _mm256_madd_epi16(_mm256_unpacklo_epi8(rows, zero), _mm256_permutevar8x32_epi32(w, first)));
        acc = _mm256_add_epi32(
            acc, _mm256_madd_epi16(_mm256_unpackhi_epi8(rows, zero), _mm256_permutevar8x32_epi32(w, second)));
    }
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (PRECISION - 1))), PRECISION);
    sum = _mm_packs_epi32(sum, sum);
    return uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
}

// A run of turned pixels along a row, source positions in 16.16 fixed point.
AVX2_CODE void turn_span_avx2(const Padded& padded, const CubicTable& table, int w, int h, std::int64_t u,
                              std::int64_t v, std::int64_t du, std::int64_t dv, uint32_t* line, int x0, int x1) {
    Sample s;
    // u and v belong to column x0, while line is indexed by the output column itself. They advance
    // for pixels off the source too, which are written as 0, that is clear.
    for (int x = x0; x < x1; ++x, u += du, v += dv)
        line[x] = sample_at(u, v, w, h, s) ? cubic_pixel_avx2(padded, s.ix, s.iy, &table.pairs[s.fy][s.fx][0][0]) : 0;
}
#endif

}  // namespace

// Follows the switch as well as the processor. fit_frame() uses it to decide how far down to
// reduce with lanczos_scale(), so turning the kernels off also moves that limit.
bool wide_kernels_present() { return wide_vectors(); }

bool allow_wide_kernels(bool allowed) {
    // Passes already running keep the kernels they chose. The value returned tells whether the
    // processor has AVX2, not whether it is now in use: passing false on such a machine still
    // gives true.
    wide_allowed.store(allowed);
#ifdef LUMETTA_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

QImage lanczos_scale(const QImage& src_in, QSize target, QRect clip) {
    if (src_in.isNull() || target.isEmpty()) return {};
    const QRect whole(QPoint(0, 0), target);
    // A null rectangle asks for everything, whereas one that misses the picture becomes empty here
    // and gives a wholly clear image of the full size.
    clip = clip.isNull() ? whole : clip.intersected(whole);
    const QImage src = src_in.format() == FRAME_FORMAT ? src_in : src_in.convertToFormat(FRAME_FORMAT);
    QImage out = new_frame(target);
    if (out.isNull()) return {};
    if (clip.isEmpty()) {
        out.fill(0);
        return out;
    }
    if (clip != whole) clear_outside(out, clip);
    // Copies: a later call on this thread may drop the kept ones.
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
        // Reads the source in place, using Qt's own row length; src has to stay alive until the
        // first pass ends.
        padded.stride = int(src.bytesPerLine());
        padded.view = src.constBits();
    }
    // The two spare columns give the second pass's 8-byte loads room beyond an odd last column.
    const int mid_stride = (target.width() + 2) * 4;
    uint8_t* mid = scratch(size_t(mid_stride) * src.height());
    // Fills just the rows and columns the second pass will read; the rest of the buffer still
    // holds older bytes. The order of the passes therefore matters, and so does giving both the
    // same clip.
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
    if (clip.isEmpty()) {
        out.fill(0);
        return out;
    }
    // Pixels inside the clip need no clearing, because the loops below write each of them, as 0
    // where the turn leaves the source.
    clear_outside(out, clip);
    const Padded padded = padded_copy(src, 2, 2);
    const CubicTable& table = cubic_table();
    const double rad = degrees * M_PI / 180.0;
    const double c = std::cos(rad), s = std::sin(rad);
    const double half_w = extent.width() / 2.0, half_h = extent.height() / 2.0;
    // Source positions in 16.16 fixed point: stepping along a row is two additions.
    constexpr double FIX = 65536.0;
    // One column to the right in the output moves the source position by (cos, -sin). At 90
    // degrees that is du = 0 and dv = -65536: going right in the result goes up one source pixel.
    const auto du = std::int64_t(std::llround(c * FIX)), dv = std::int64_t(std::llround(-s * FIX));
    [[maybe_unused]] const bool wide = wide_vectors();
    // A row of the output crosses the source on a slant; tiles keep the source pixels they read
    // in the cache.
    constexpr int TILE = 64;
    // The cost counts 16 source pixels per output pixel. Bands start at the half's own first row
    // and stop at its last, so the two threads do not write to the same row.
    split_rows(clip.height(), (long long)clip.width() * clip.height() * 16, [&](int r0, int r1) {
        for (int band = clip.top() + r0; band < clip.top() + r1; band += TILE)
            for (int tile_x = clip.left(); tile_x <= clip.right(); tile_x += TILE)
                for (int y = band; y < std::min(band + TILE, clip.top() + r1); ++y) {
                    // Inverse of the clockwise turn, pixel centres to pixel centres.
                    const double dy = y + 0.5 - half_h;
                    // Stepped from column 0 so that a clipped drawing samples exactly the same places.
                    const double dx0 = 0.5 - half_w;
                    // Half the source size less 0.5 turns a centre-based position back into a
                    // pixel index. For a 4 × 2 source turned 90 degrees onto a 2 × 4 extent,
                    // output (0, 0) has dx0 = -0.5 and dy = -1.5, giving u = 0 and v = 1, the
                    // bottom-left pixel. du * tile_x equals that many single steps exactly, so
                    // tiles meet without a seam.
                    std::int64_t u = std::llround((c * dx0 + s * dy + w / 2.0 - 0.5) * FIX) + du * tile_x;
                    std::int64_t v = std::llround((-s * dx0 + c * dy + h / 2.0 - 0.5) * FIX) + dv * tile_x;
                    auto* line = reinterpret_cast<uint32_t*>(out.scanLine(y));
                    const int tile_end = std::min(tile_x + TILE - 1, clip.right());
#ifdef LUMETTA_AVX2
                    if (wide) {
                        turn_span_avx2(padded, table, w, h, u, v, du, dv, line, tile_x, tile_end + 1);
                        // Goes on to the tile's next row, as the span has been drawn whole.
                        continue;
                    }
#endif
                    Sample sample;
                    for (int x = tile_x; x <= tile_end; ++x, u += du, v += dv) {
                        if (!sample_at(u, v, w, h, sample)) {
                            line[x] = 0;
                            continue;
                        }
                        const auto [ix, iy, fx, fy] = sample;
#ifdef LUMETTA_SSE2
                        const __m128i zero = _mm_setzero_si128();
                        __m128i acc = _mm_set1_epi32(1 << (PRECISION - 1));
                        // One source row a step: lo holds its left two pixels and hi its right
                        // two, with channels interleaved for the row's two weight pairs.
                        for (int r = 0; r < 4; ++r) {
                            const __m128i px =
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded.at(ix - 1, iy - 1 + r)));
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
