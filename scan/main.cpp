// Entry point of kestrel9-scan: any recordings in; clips, tables of detections and a review page
// out, by the kestrel9 engine beside it.
#include <cstdio>

#include "scan/jobs.h"
#include "scan/options.h"

int main(int argc, char** argv) {
    const k9scan::ParsedCommandLine parsed = k9scan::parseCommandLine(argc, argv);
    if (parsed.exit) {
        std::fputs(parsed.output.c_str(), parsed.status == 0 ? stdout : stderr);
        return parsed.status;
    }
    if (!parsed.options.job.empty()) {
        return k9scan::runJob(parsed.options.job);
    }
    if (!parsed.options.merge.empty()) {
        return k9scan::runMerge(parsed.options);
    }
    return k9scan::runScan(parsed.options);
}
