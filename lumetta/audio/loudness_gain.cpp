/*
 * Works out the decibel gain towards a target loudness, and the sample factor for it.
 */
#include "audio/loudness_gain.h"

#include <algorithm>
#include <cmath>

namespace lumetta::audio {

double normalisation_gain_db(double integrated_lufs, double true_peak_dbtp, double target_lufs) {
    if (!std::isfinite(integrated_lufs) || !std::isfinite(true_peak_dbtp) || !std::isfinite(target_lufs)) return 0;
    double gain = std::clamp(target_lufs - integrated_lufs, -MAX_CUT_DB, MAX_BOOST_DB);
    // Loudness -20, peak -3, target -14: 6 dB wanted, 2 dB allowed.
    gain = std::min(gain, PEAK_CEILING_DBTP - true_peak_dbtp);
    return std::max(gain, -MAX_CUT_DB);
}

double gain_factor(double gain_db) { return std::pow(10.0, gain_db / 20.0); }

}  // namespace lumetta::audio
