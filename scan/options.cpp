#include "scan/options.h"

#include <cstdlib>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "scan/inputs.h"

namespace k9scan {

const char* const scanVersion = "1.0.0";

std::string ChannelChoice::text() const {
    switch (kind) {
    case Kind::all:
        return "all";
    case Kind::mix:
        return "mix";
    case Kind::one:
        return std::to_string(channel);
    }
    return "all";
}

namespace {

// "N|all|mix" into `choice`; an error text otherwise.
std::string parseChannel(const std::string& text, ChannelChoice& choice) {
    if (text == "all") {
        choice = ChannelChoice{ChannelChoice::Kind::all, 0};
        return "";
    }
    if (text == "mix") {
        choice = ChannelChoice{ChannelChoice::Kind::mix, 0};
        return "";
    }
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 1 || n > 1024) {
        return "--channel: expected a channel number from 1, \"all\" or \"mix\", not \"" + text +
               "\"";
    }
    choice = ChannelChoice{ChannelChoice::Kind::one, static_cast<int32_t>(n)};
    return "";
}

// "I/N" with 0 <= I < N.
std::string parseShard(const std::string& text, int32_t& index, int32_t& count) {
    const auto slash = text.find('/');
    char* end1 = nullptr;
    char* end2 = nullptr;
    const std::string a = slash == std::string::npos ? text : text.substr(0, slash);
    const std::string b = slash == std::string::npos ? "" : text.substr(slash + 1);
    const long i = std::strtol(a.c_str(), &end1, 10);
    const long n = std::strtol(b.c_str(), &end2, 10);
    if (a.empty() || b.empty() || *end1 != '\0' || *end2 != '\0' || n < 1 || i < 0 || i >= n ||
        n > 1000000) {
        return "--shard: expected I/N with 0 <= I < N (for example 0/4), not \"" + text + "\"";
    }
    index = static_cast<int32_t>(i);
    count = static_cast<int32_t>(n);
    return "";
}

}  // namespace

ParsedCommandLine parseCommandLine(int argc, const char* const* argv) {
    ParsedCommandLine parsed;
    ScanOptions& o = parsed.options;
    CLI::App app{
        "kestrel9-scan: finds the short calls in recordings of any format with the kestrel9\n"
        "detector and saves each as a clip, with tables of every detection and its time of day.\n"
        "An INPUT is a recording or a folder (searched recursively for wav, wave, flac, ogg, oga,\n"
        "opus, mp3, aif, aiff, aifc, w64, rf64 and caf files).",
        "kestrel9-scan"};
    app.get_formatter()->column_width(28);
    std::string channelText = "all";
    std::string shardText;
    app.add_option("INPUT", o.inputs, "Recordings and folders of recordings");
    app.add_option("-o,--out", o.outDir, "Output folder (default kestrel9-out)");
    app.add_option("-j,--jobs", o.jobs, "Recordings scanned side by side (default: the cores)")
        ->check(CLI::Range(1, 4096));
    app.add_option("--channel", channelText,
                   "N, all or mix: scan channel N, each channel on its own (default), or the "
                   "mean of all channels");
    app.add_option("--files-from", o.filesFrom,
                   "Also scan the recordings and folders listed in FILE, one per line (- reads "
                   "standard input)");
    app.add_option("--shard", shardText,
                   "I/N: scan only the recordings whose position in the sorted list, modulo N, "
                   "is I (for job arrays)");
    app.add_flag("--list", o.list, "Show what would be done for each recording, and stop");
    app.add_option("--utc-offset", o.utcOffsetText,
                   "+HH:MM: zone of the start times read from file names");
    app.add_option("--context", o.contextSeconds,
                   "SECONDS: also cut each detection from the original recording with this much "
                   "audio on each side")
        ->check(CLI::Range(0.0, 600.0));
    app.add_flag("--redo", o.redo, "Scan again the recordings already done");
    bool noReview = false;
    app.add_flag("--no-review", noReview, "Do not write the review page");
    app.add_option("--merge", o.merge,
                   "OUT: build the combined tables and review page of OUT from the recordings "
                   "done so far (after a sharded run)");
    app.add_option("--job", o.job)->group("");  // internal: one recording's job
    app.set_version_flag("--version", std::string("kestrel9-scan ") + scanVersion);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.exit = true;
        parsed.status = 0;
        parsed.output = app.help();
        return parsed;
    } catch (const CLI::CallForVersion&) {
        parsed.exit = true;
        parsed.status = 0;
        parsed.output = std::string("kestrel9-scan ") + scanVersion + "\n";
        return parsed;
    } catch (const CLI::ParseError& e) {
        parsed.exit = true;
        parsed.status = 2;
        parsed.output =
            std::string("kestrel9-scan: ") + e.what() + "\nRun with --help for usage.\n";
        return parsed;
    }

    auto usageError = [&](const std::string& text) {
        parsed.exit = true;
        parsed.status = 2;
        parsed.output = "kestrel9-scan: " + text + "\nRun with --help for usage.\n";
        return parsed;
    };
    if (std::string e = parseChannel(channelText, o.channel); !e.empty()) {
        return usageError(e);
    }
    if (!shardText.empty()) {
        if (std::string e = parseShard(shardText, o.shardIndex, o.shardCount); !e.empty()) {
            return usageError(e);
        }
    }
    if (!o.utcOffsetText.empty()) {
        int32_t minutes = 0;
        if (!parseUtcOffset(o.utcOffsetText, minutes)) {
            return usageError(
                "--utc-offset: expected +HH:MM or -HH:MM (for example +02:00), not \"" +
                o.utcOffsetText + "\"");
        }
        o.utcOffsetMinutes = minutes;
    }
    if (o.job.empty() && o.merge.empty() && o.inputs.empty() && o.filesFrom.empty()) {
        return usageError("no INPUT: name recordings or folders to scan (or --files-from FILE)");
    }
    o.review = !noReview;
    if (!o.merge.empty() && (!o.inputs.empty() || !o.filesFrom.empty())) {
        return usageError("--merge takes the output folder only, no INPUT");
    }
    if (!o.merge.empty()) {
        // A merge builds the tables of OUT from its scans as they were made; an option that
        // would change what is scanned, or where, has no meaning there.
        for (const char* name : {"--out", "--jobs", "--channel", "--shard", "--list",
                                 "--utc-offset", "--context", "--redo"}) {
            if (app.count(name) > 0) {
                return usageError(std::string("--merge takes no ") + name +
                                  ": it builds the tables of OUT from the scans already "
                                  "made there (only --no-review goes with it)");
            }
        }
    }
    if (o.jobs == 0) {
        const unsigned cores = std::thread::hardware_concurrency();
        o.jobs = cores == 0 ? 1 : static_cast<int32_t>(cores);
    }
    return parsed;
}

}  // namespace k9scan
