// Load-test reports: ReqParam::Str (the HTML fragment the workbench page
// shows) and ReqParam::SdrOut (a plain-text console summary) are defined in
// report.cpp; the number and escaping helpers they use are declared here.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wm::loadtest {

// Fixed-point with six decimals ("%f"); NaN as "NaN", infinities as "+Inf"
// and "-Inf".
std::string FixedSix(double v);

// The shortest digits that read back to `v`, in plain decimal when the
// decimal exponent is from -4 to 5 ("123456.7", "0.0001"), else in exponent
// form with at least two exponent digits ("1e+06", "1.5e-05"); "NaN", "+Inf",
// "-Inf".
std::string Shortest(double v);

// Escapes & < > " ' for HTML ("&amp;", "&lt;", "&gt;", "&#34;", "&#39;") and
// turns NUL bytes into U+FFFD. Other bytes are copied unchanged.
std::string EscapeBody(std::string_view body);

// The report's line for `cut` bodies cut at the decoded-size limit.
std::string CutLine(int64_t cut);
// The report's line for `left_out` bodies that did not fit the allowance for
// kept bodies.
std::string LeftOutLine(int64_t left_out);

}  // namespace wm::loadtest
