#pragma once
// How loud a sound is, and the gain that brings it to a target loudness without clipping.
// No media library here: the rule is the same on every system.

namespace lumetta::audio {

struct Loudness {
    double integrated_lufs = 0;  // EBU R128 integrated loudness
    double true_peak_dbtp = 0;   // the highest true peak of any channel
};

// A quiet file is raised by at most this much, so that its noise floor stays down; a loud
// one is lowered by at most MAX_CUT_DB.
inline constexpr double MAX_BOOST_DB = 12;
inline constexpr double MAX_CUT_DB = 24;
// Where a sound's true peak may reach after its gain.
inline constexpr double PEAK_CEILING_DBTP = -1;

// The gain in dB that takes the sound to target_lufs: target - integrated, held within
// +MAX_BOOST_DB / -MAX_CUT_DB, then lowered as far as needed for the true peak to stay at or
// below PEAK_CEILING_DBTP (a sound is never raised into clipping, and a loud one with sharp
// peaks goes further down than its loudness alone asks). It never leaves the limits: a peak
// so high that it would need more than MAX_CUT_DB is beyond what 16-bit sound holds. 0 when
// any input is not a finite number (a silent sound has no loudness to match).
double normalisation_gain_db(double integrated_lufs, double true_peak_dbtp, double target_lufs);

// The factor that multiplies samples for a gain in dB.
double gain_factor(double gain_db);

}  // namespace lumetta::audio
