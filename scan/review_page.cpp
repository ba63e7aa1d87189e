/*
 * Builds the whole review page as one HTML string. reviewPageHtml counts every detection for the
 * header totals, then writes the filters and key help, then one section per recording from
 * recordingHtml. Each section holds a metadata line, per-channel counts, one timeline per channel
 * from timelineHtml, and one tile per detection from tileHtml. Tiles and timeline bars link to
 * each other through the same tileId. Image, clip and excerpt files are checked under outDir when
 * the page is built, and a tile explains whatever is absent. Free text passes through htmlEscape,
 * and file paths in links pass through urlPath.
 */
#include "scan/review_page.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "scan/conversion.h"
#include "scan/review.h"
#include "scan/review_assets.h"
#include "scan/review_image.h"

namespace fs = std::filesystem;

namespace k9scan {

namespace {

// The engine's hour: 9690 frames of 8192 samples.
constexpr int64_t hourSamples = 9690LL * 8192;

// `value` with `decimals` decimals.
std::string fixed(double value, int decimals) {
    char text[64];
    // %.* takes the precision from `decimals`: fixed(2.5, 3) gives "2.500".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// "0:03:00.000" for 180 s.
std::string clockDuration(double seconds) {
    // Rounding to whole milliseconds first lets carries reach the higher fields: 59.9996 s becomes
    // 60000 ms and prints "0:01:00.000", not "0:00:60.000".
    const auto ms = static_cast<int64_t>(std::llround(seconds * 1000.0));
    char text[64];
    // Hours are not wrapped at 24: 90000 s prints "25:00:00.000".
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64,
                  ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return text;
}

// "1 channel", "2 channels".
std::string plural(int64_t count, const std::string& word) {
    // Only a count of exactly 1 is singular, so 0 gives "0 channels".
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// "ch 1" or "mix".
std::string channelLabel(const std::string& channel) {
    return channel == "mix" ? "mix" : "ch " + channel;
}

// Detections counted by status.
struct Counts {
    int64_t detections = 0;
    int64_t saved = 0;
    int64_t suppressed = 0;
    int64_t failed = 0;
    // Counts one detection.
    void add(const Detection& d) {
        ++detections;
        saved += d.status == "saved";
        suppressed += d.status == "suppressed";
        // Any status other than "saved" or "suppressed" counts as failed, so each detection lands
        // in exactly one of the three counts and their sum equals `detections`.
        failed += d.status != "saved" && d.status != "suppressed";
    }
    // "26 saved, 4 suppressed" and the failed ones when there are any.
    std::string text() const {
        std::string t =
            std::to_string(saved) + " saved, " + std::to_string(suppressed) + " suppressed";
        // The failed part is left out when it is zero: saved 26, suppressed 4, failed 0 gives "26
        // saved, 4 suppressed".
        return failed > 0 ? t + ", " + std::to_string(failed) + " failed" : t;
    }
};

// The context excerpts of a recording (OUT/<folder>/context/), by file name without extension.
std::map<std::string, std::string> contextExcerpts(const fs::path& outDir,
                                                   const std::string& folder) {
    std::map<std::string, std::string> excerpts;
    std::error_code ec;
    const fs::path dir = outDir / folder / "context";
    // Without the empty check, outDir / "" / "context" would name outDir/context, a folder that
    // belongs to no single recording; a missing folder also gives an empty map.
    if (folder.empty() || !fs::is_directory(dir, ec)) {
        return excerpts;
    }
    // With the error_code constructor, a folder that cannot be opened gives an end iterator, so
    // the loop runs zero times instead of throwing.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
        const fs::path name = entry.path().filename();
        // Files whose names contain ".tmp-" are skipped, and so is anything that is not a regular
        // file.
        if (entry.is_regular_file(ec) && name.string().find(".tmp-") == std::string::npos) {
            // Of two files with one stem, the first by name is taken, whatever the listing order.
            auto [at, inserted] = excerpts.emplace(name.stem().string(), name.string());
            // For example, "a_0001.wav" and "a_0001.flac" share the stem "a_0001", and
            // "a_0001.flac" is kept because it sorts first.
            if (!inserted && name.string() < at->second) {
                at->second = name.string();
            }
        }
    }
    return excerpts;
}

// The context excerpt name of a detection without extension, as the scan cuts it.
std::string excerptStem(const RecordingResult& r, const ChannelResult& c, const Detection& d) {
    char number[16];
    // %04d pads to four digits (7 gives "0007"); larger selections keep all their digits.
    std::snprintf(number, sizeof number, "%04d", d.selection);
    // For the path "/x/rec.wav", channel "2" and selection 7, this gives "rec_ch2_0007"; for the
    // mix it gives "rec_mix_0007". The map from contextExcerpts is looked up with this stem.
    return fs::path(r.path).stem().string() +
           (c.channel == "mix" ? "_mix_" : "_ch" + c.channel + "_") + number;
}

// The id of a tile, for links from the timeline: t-<recording's place>-<channel>-<selection>.
std::string tileId(size_t recordingIndex, const std::string& channel, int32_t selection) {
    // The recording index is zero-based but appears one-based, matching the section id "r-N". The
    // timeline's href and the tile's id both come from here, so the two must stay in step.
    return "t-" + std::to_string(recordingIndex + 1) + "-" + channel + "-" +
           std::to_string(selection);
}

// True when `path` is a regular file (or a link to one).
bool fileExists(const fs::path& path) {
    std::error_code ec;
    // Errors such as missing permission report false instead of throwing.
    return fs::is_regular_file(path, ec);
}

// The strip of a channel's detections over the whole recording, each linked to its tile, and
// the bars of its hourly levels.
std::string timelineHtml(size_t index, const ChannelResult& c, int64_t total) {
    // Maps engine samples onto the 1000-unit viewBox, and max(total, 1) avoids dividing by zero.
    // For an hour at 22,050 Hz (79,380,000 samples), a detection at sample 39,690,000 lands at x =
    // 500.
    const double scale = 1000.0 / static_cast<double>(std::max<int64_t>(total, 1));
    std::string html = "<div class=\"timeline\"><span class=\"tl-label\">" +
                       htmlEscape(channelLabel(c.channel)) +
                       "</span><div class=\"tl-body\"><svg class=\"strip\" viewBox=\"0 0 1000 "
                       "20\" preserveAspectRatio=\"none\" aria-label=\"detections of " +
                       htmlEscape(channelLabel(c.channel)) + " over the recording\">";
    html += "<rect class=\"tl-bg\" x=\"0\" y=\"0\" width=\"1000\" height=\"20\"/>";
    for (const Detection& d : c.detections) {
        const double x = static_cast<double>(d.firstSample) * scale;
        // A width of at least 1.5 units keeps short detections visible: 0.1 s (2205 samples) in an
        // hour would otherwise be about 0.028 units wide.
        const double width =
            std::max(static_cast<double>(d.endSample - d.firstSample) * scale, 1.5);
        // The rect's class is the raw detection status, escaped, so CSS can colour each status.
        html += "<a href=\"#" + tileId(index, c.channel, d.selection) + "\"><rect class=\"" +
                htmlEscape(d.status) + "\" x=\"" + fixed(x, 3) + "\" y=\"2\" width=\"" +
                fixed(width, 3) + "\" height=\"16\"><title>#" + std::to_string(d.selection) + " " +
                htmlEscape(d.status) + " at " + secondsText(d.firstSample) +
                " s</title></rect></a>";
    }
    html += "</svg>";

    if (c.levels.empty()) {
        html +=
            "<p class=\"levels-none\">hourly level: none (one comes with every 3600.02 s of "
            "audio)</p>";
    } else {
        // Bars from 3 dB under the lowest level (an hour of silence has none), at least 6 dB.
        double low = std::numeric_limits<double>::infinity();
        double high = -low;
        for (const Level& l : c.levels) {
            if (std::isfinite(l.levelDb)) {
                low = std::min(low, l.levelDb);
                high = std::max(high, l.levelDb);
            }
        }
        // When no level is finite, low is still +infinity and high is -infinity. Both are then set
        // to -100 so the scale below is defined.
        if (low > high) {
            low = high = -100.0;
        }
        // Example: levels -62.4 and -55.0 give low = floor(-65.4) = -66, and high stays -55
        // because -55 > -60. A single level of -50 gives low = -53 and high = -47.
        low = std::floor(low - 3.0);
        high = std::max(high, low + 6.0);
        html +=
            "<svg class=\"levels\" viewBox=\"0 0 1000 20\" preserveAspectRatio=\"none\" "
            "aria-label=\"hourly level\">";
        int64_t previous = 0;
        std::string values;
        for (const Level& l : c.levels) {
            const bool finite = std::isfinite(l.levelDb);
            // Finite bars run from 1 unit at `low` to 20 at `high`, and silence gets height 0.
            // With low -66 and high -55, a level of -62.4 gets 1 + 19 × 3.6 / 11 ≈ 7.2.
            const double height = finite ? 1.0 + 19.0 * (l.levelDb - low) / (high - low) : 0.0;
            const std::string db = finite ? fixed(l.levelDb, 1) + " dB" : "silence";
            // Each bar spans from the previous level's endSample to its own, starting at 0. This
            // assumes the levels come in increasing endSample order; otherwise the widths go
            // negative.
            html += "<rect x=\"" + fixed(static_cast<double>(previous) * scale, 3) + "\" y=\"" +
                    fixed(20.0 - height, 3) + "\" width=\"" +
                    fixed(static_cast<double>(l.endSample - previous) * scale, 3) + "\" height=\"" +
                    fixed(height, 3) + "\"><title>hour to " + secondsText(l.endSample) +
                    " s: " + db + "</title></rect>";
            values += (values.empty() ? "" : ", ") + db;
            previous = l.endSample;
        }
        html += "</svg><p class=\"levels-text\">hourly level: " + values + "</p>";
    }
    html += "</div></div>";
    return html;
}

// A tile: the picture, what the detection is, something to listen to, and the mark buttons.
std::string tileHtml(const fs::path& outDir, size_t index, const RecordingResult& r,
                     const ChannelResult& c, const Detection& d,
                     const std::map<std::string, std::string>& excerpts) {
    // Maps unknown statuses to "failed" for the CSS class and data-status, the same rule Counts
    // uses and one of the three values the status filter offers.
    const std::string status =
        d.status == "saved" || d.status == "suppressed" ? d.status : "failed";
    // The data attributes carry the recording key, channel and selection for the mark buttons.
    // tabindex -1 lets the figure take focus from script without joining the tab order.
    std::string html = "<figure class=\"tile " + status + "\" id=\"" +
                       tileId(index, c.channel, d.selection) + "\" data-r=\"" + htmlEscape(r.key) +
                       "\" data-c=\"" + htmlEscape(c.channel) + "\" data-s=\"" +
                       std::to_string(d.selection) + "\" data-status=\"" + status +
                       "\" tabindex=\"-1\">";
    const std::string image = reviewImagePath(r.folder, c.channel, d.selection);
    const TileGeometry geometry = tileGeometry(d.firstSample, d.endSample);
    // The width and height come from the same geometry that sized the drawn tile, so the page can
    // reserve the space before the lazy image loads.
    if (fileExists(outDir / image)) {
        html += "<img src=\"" + urlPath(image) + "\" width=\"" +
                std::to_string(tileWidth(geometry)) + "\" height=\"" +
                std::to_string(tileHeight()) +
                "\" loading=\"lazy\" decoding=\"async\" alt=\"spectrogram of selection " +
                std::to_string(d.selection) + "\">";
    } else {
        html += "<p class=\"noimg\">No picture: " + htmlEscape(image) +
                " is missing (the recording was scanned with --no-review, or drawing failed: "
                "see its message). Scan it again with --redo to draw it.</p>";
    }
    // isoTime can return an empty string, which the caption checks below to leave the clock out.
    const std::string clock = isoTime(r.start, static_cast<double>(d.firstSample) / engineRate);
    html += "<figcaption><span class=\"sel\">#" + std::to_string(d.selection) +
            "</span> <span class=\"ch\">" + htmlEscape(channelLabel(c.channel)) +
            "</span> <span class=\"st\">" + htmlEscape(d.status) +
            "</span><br><span class=\"begin\">" + secondsText(d.firstSample) + " s</span>" +
            (clock.empty() ? "" : " <span class=\"clock\">" + htmlEscape(clock) + "</span>") +
            "</figcaption>";

    // The lookup uses the stem, so an excerpt is found whatever its extension.
    const auto excerpt = excerpts.find(excerptStem(r, c, d));
    const std::string excerptPath =
        excerpt == excerpts.end() ? "" : r.folder + "/context/" + excerpt->second;
    // A link to the audio that the page's script turns into a player when it is clicked: two
    // thousand players made up front would slow the page down.
    auto player = [](const std::string& path, const std::string& label) {
        return "<a class=\"play\" href=\"" + urlPath(path) + "\">&#9654; " + label + "</a>";
    };
    // The clip is offered only when the detection is saved, names a clip and that file exists.
    // Every other case falls through to an explanation.
    if (d.status == "saved" && !d.clip.empty() && fileExists(outDir / d.clip)) {
        html += player(d.clip, "clip");
        if (!excerptPath.empty()) {
            html +=
                "<a class=\"context\" href=\"" + urlPath(excerptPath) + "\">context excerpt</a>";
        }
    } else {
        std::string why;
        if (d.status == "saved") {
            why = "The clip " + d.clip + " is missing.";
        } else if (d.status == "suppressed") {
            why = "Held back by the overload guard: no clip.";
        } else {
            why = "The engine did not write this clip completely.";
        }
        // There are three fallbacks: a player when the browser can play the excerpt's format, a
        // plain link when it cannot, and only the reason (plus a scan hint unless saved) when
        // there is no excerpt.
        if (!excerptPath.empty() && browserPlays(excerptPath)) {
            html += "<p class=\"noaudio\">" + htmlEscape(why) + "</p>" +
                    player(excerptPath, "context excerpt");
        } else if (!excerptPath.empty()) {
            html += "<p class=\"noaudio\">" + htmlEscape(why) + " <a class=\"context\" href=\"" +
                    urlPath(excerptPath) +
                    "\">Context excerpt</a> (open it in an audio "
                    "program: browsers do not play this format).</p>";
        } else {
            html += "<p class=\"noaudio\">" + htmlEscape(why) +
                    (d.status == "saved" ? "" : " Scan with --context 1 for an excerpt to hear.") +
                    "</p>";
        }
    }
    html +=
        "<div class=\"marks\"><button type=\"button\" data-m=\"call\">call</button>"
        "<button type=\"button\" data-m=\"not_call\">not a call</button>"
        "<button type=\"button\" data-m=\"unsure\">unsure</button></div></figure>\n";
    return html;
}

// The section of a recording: what it is, its timelines and its tiles.
std::string recordingHtml(const fs::path& outDir, size_t index, const RecordingResult& r) {
    // Section ids are one-based ("r-1" for index 0), matching the numbering in tileId.
    std::string html = "<section class=\"recording\" id=\"r-" + std::to_string(index + 1) +
                       "\" data-r=\"" + htmlEscape(r.key) + "\">\n<h2>" + htmlEscape(r.key) +
                       "</h2>\n<p class=\"meta\">";
    if (r.start.known()) {
        html += "started <b>" + htmlEscape(isoTime(r.start, 0.0)) + "</b> (from its " +
                (r.start.source == "guano" ? std::string("GUANO timestamp") : "file name") + ")";
    } else {
        html += "start time unknown (no GUANO timestamp, no date and time in its name)";
    }
    // A sample rate of 0 means no file information is available, so the length and format part is
    // skipped.
    if (r.info.sampleRate > 0) {
        html += " · length " + fixed(r.info.seconds(), 3) + " s (" +
                clockDuration(r.info.seconds()) + ") · " + htmlEscape(r.info.format) + "/" +
                htmlEscape(r.info.encoding) + ", " + std::to_string(r.info.sampleRate) + " Hz, " +
                plural(r.info.channels, "channel");
    }
    html += "</p>\n";
    Counts all;
    for (const ChannelResult& c : r.channels) {
        Counts counts;
        for (const Detection& d : c.detections) {
            counts.add(d);
            all.add(d);
        }
        html += "<p class=\"channel\">" + htmlEscape(channelLabel(c.channel)) + ": " +
                plural(counts.detections, "detection") + " (" + counts.text() + ")";
        // Any channel status other than "done" is shown as a failure, next to its message if it
        // has one.
        if (c.status != "done") {
            html += " · <span class=\"failed\">" + htmlEscape(c.status) + "</span>";
        }
        if (!c.message.empty()) {
            html += " · " + htmlEscape(c.message);
        }
        html += "</p>\n";
    }
    // Two cases: a finished recording with a message gets a neutral note, and an unfinished one
    // gets a problem line with a prefix, even if its message is empty.
    if (r.status != "done" || !r.message.empty()) {
        html += "<p class=\"" + std::string(r.status == "done" ? "note" : "problem") + "\">" +
                (r.status == "done" ? "" : "Not scanned completely: ") + htmlEscape(r.message) +
                "</p>\n";
    }

    // The timeline length is the longest channel's engine sample count. When every channel has 0,
    // it falls back to the file's duration times engineRate, so 180 s gives 3,969,000 at 22,050
    // Hz.
    int64_t total = 0;
    for (const ChannelResult& c : r.channels) {
        total = std::max(total, c.engineSamples);
    }
    if (total == 0) {
        total = std::llround(r.info.seconds() * engineRate);
    }
    // All strips of a recording share `total`, so the same x means the same time on every channel.
    if (!r.channels.empty()) {
        html += "<div class=\"timelines\">";
        for (const ChannelResult& c : r.channels) {
            html += timelineHtml(index, c, total);
        }
        const double seconds = static_cast<double>(total) / engineRate;
        html += "<div class=\"tl-axis\"><span>0:00:00</span><span>" + clockDuration(seconds) +
                "</span></div></div>\n";
    }

    if (all.detections > 0) {
        // Excerpts are listed once per recording, and only when it has a detection, rather than
        // once per tile.
        const std::map<std::string, std::string> excerpts = contextExcerpts(outDir, r.folder);
        html += "<div class=\"tiles\">\n";
        for (const ChannelResult& c : r.channels) {
            for (const Detection& d : c.detections) {
                html += tileHtml(outDir, index, r, c, d, excerpts);
            }
        }
        html += "</div>\n";
    }
    html += "</section>\n";
    return html;
}

}  // namespace

// Letters, digits, "-._~" and "/" are kept, and every other byte becomes %XX. A space gives %20,
// and the two UTF-8 bytes of "é" give %C3%A9.
std::string urlPath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url;
    for (char ch : path) {
        // Casting to unsigned char keeps bytes above 127 valid arguments for isalnum and for the
        // shifts below.
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) != 0 || ch == '-' || ch == '.' || ch == '_' || ch == '~' ||
            ch == '/') {
            url += ch;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 15];
        }
    }
    return url;
}

// Escaping all five characters makes the result usable both as element text and inside attribute
// values quoted with either quote mark.
std::string htmlEscape(const std::string& text) {
    std::string html;
    for (char ch : text) {
        switch (ch) {
        case '&':
            html += "&amp;";
            break;
        case '<':
            html += "&lt;";
            break;
        case '>':
            html += "&gt;";
            break;
        case '"':
            html += "&quot;";
            break;
        case '\'':
            html += "&#39;";
            break;
        default:
            html += ch;
        }
    }
    return html;
}

std::string scanIdentity(const std::vector<RecordingResult>& results) {
    // 64-bit FNV-1a: the standard offset basis here and the FNV prime below.
    uint64_t hash = 0xcbf29ce484222325ull;
    auto mix = [&hash](const std::string& text) {
        for (char ch : text) {
            hash = (hash ^ static_cast<unsigned char>(ch)) * 0x100000001b3ull;
        }
        hash = (hash ^ 0xffu) * 0x100000001b3ull;  // a separator no text byte can fake
    };
    // The hash depends on the order of recordings, channels and detections, not only on their
    // contents.
    for (const RecordingResult& r : results) {
        mix(r.key);
        for (const ChannelResult& c : r.channels) {
            mix(c.channel);
            for (const Detection& d : c.detections) {
                // A detection enters as its selection and sample span; its status and clip do not,
                // so a scan differing only in statuses yields the same identity.
                mix(std::to_string(d.selection) + ":" + std::to_string(d.firstSample) + ":" +
                    std::to_string(d.endSample));
            }
        }
    }
    // Twenty bytes hold the 16 hex digits and the terminating NUL.
    char text[20];
    std::snprintf(text, sizeof text, "%016" PRIx64, hash);
    return text;
}

bool browserPlays(const fs::path& file) {
    // Only the last extension counts ("a.tar.wav" gives ".wav"), and a name without one gives ""
    // and so false.
    std::string extension = file.extension().string();
    // Lower-casing makes the match case-insensitive, so ".WAV" and ".Flac" count as playable.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const char* playable : {".wav", ".wave", ".flac", ".ogg", ".oga", ".opus", ".mp3"}) {
        if (extension == playable) {
            return true;
        }
    }
    return false;
}

std::string reviewPageHtml(const fs::path& outDir, const std::vector<RecordingResult>& results) {
    // All detections are counted before any HTML is built because the totals line comes before the
    // sections.
    Counts all;
    for (const RecordingResult& r : results) {
        for (const ChannelResult& c : r.channels) {
            for (const Detection& d : c.detections) {
                all.add(d);
            }
        }
    }
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>kestrel9 review</title>\n<link rel=\"icon\" href=\"data:,\">\n<style>\n";
    html += reviewStyle;
    // The body carries the hash from scanIdentity, which changes when any recording key, channel
    // or detection span changes.
    html += "</style>\n</head>\n<body data-scan=\"" + scanIdentity(results) + "\">\n<header>\n";
    html += "<h1>kestrel9 review</h1>\n<p class=\"totals\">" +
            plural(static_cast<int64_t>(results.size()), "recording") + ", " +
            plural(all.detections, "detection") + " (" + all.text() + ")</p>\n";
    html +=
        "<div class=\"controls\">\n<label>recording <select id=\"filter-recording\">"
        "<option value=\"\">all</option>";
    for (const RecordingResult& r : results) {
        html += "<option value=\"" + htmlEscape(r.key) + "\">" + htmlEscape(r.key) + "</option>";
    }
    html +=
        "</select></label>\n<label>status <select id=\"filter-status\"><option "
        "value=\"\">all</option><option value=\"saved\">saved</option><option "
        "value=\"suppressed\">suppressed</option><option value=\"failed\">failed</option>"
        "</select></label>\n<label><input type=\"checkbox\" id=\"filter-unmarked\"> unmarked "
        "only</label>\n<span id=\"mark-count\"></span>\n<a id=\"export\" href=\"#\" "
        "download=\"marks.csv\">export marks (CSV)</a>\n</div>\n";
    html +=
        "<p class=\"keys\">Keys: <kbd>j</kbd>/<kbd>→</kbd> next, <kbd>k</kbd>/<kbd>←</kbd> "
        "previous, <kbd>1</kbd> call, <kbd>2</kbd> not a call, <kbd>3</kbd> unsure (each "
        "moves on), <kbd>0</kbd> clear, <kbd>space</kbd> play or pause. Marks stay in this "
        "browser; export them to keep them.</p>\n<p id=\"storage-warning\" class=\"problem\" "
        "hidden>This browser does not keep the marks of a page opened from a file: export "
        "them before you close the page.</p>\n</header>\n<main>\n";
    // An empty list still gets the full header and script, with this one line in the main part.
    if (results.empty()) {
        html += "<p>No recordings.</p>\n";
    }
    for (size_t i = 0; i < results.size(); ++i) {
        html += recordingHtml(outDir, i, results[i]);
    }
    html += "</main>\n<script>\n";
    html += reviewScript;
    html += "</script>\n</body>\n</html>\n";
    return html;
}

}  // namespace k9scan
