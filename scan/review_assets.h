// The review page's style sheet and script, built into the program from scan/review_assets/ so
// that the page needs no file besides itself and the program none at run time.
#pragma once

namespace k9scan {

extern const char reviewStyle[];
extern const char reviewScript[];

}  // namespace k9scan
