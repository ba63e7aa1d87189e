#include "scan/review.h"

namespace k9scan {

// The page is not built yet: nothing to render, nothing to write.
bool renderReviewImages(const std::filesystem::path&, const RecordingResult&,
                        const ChannelResult&, const std::filesystem::path&, std::string&) {
    return true;
}

bool writeReviewPage(const std::filesystem::path&, const std::vector<RecordingResult>&,
                     std::string&) {
    return true;
}

}  // namespace k9scan
