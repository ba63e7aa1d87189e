#include "scan/outputs.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "scan/conversion.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace k9scan {

namespace {

// Band of the detector's filter, for the selection tables.
constexpr const char* lowFreq = "6000.0";
constexpr const char* highFreq = "10000.0";

json infoToJson(const AudioInfo& info) {
    return {
        {"format", info.format},     {"encoding", info.encoding}, {"sampleRate", info.sampleRate},
        {"channels", info.channels}, {"bits", info.bits},         {"frames", info.frames},
        {"native", info.native},     {"note", info.note}};
}

void infoFromJson(const json& j, AudioInfo& info) {
    info.format = j.at("format").get<std::string>();
    info.encoding = j.at("encoding").get<std::string>();
    info.sampleRate = j.at("sampleRate").get<int32_t>();
    info.channels = j.at("channels").get<int32_t>();
    info.bits = j.at("bits").get<int32_t>();
    info.frames = j.at("frames").get<int64_t>();
    info.native = j.at("native").get<bool>();
    info.note = j.at("note").get<std::string>();
}

json startToJson(const StartTime& start) {
    json j = {{"source", start.source}, {"clockMs", start.clockMs}, {"note", start.note}};
    j["offsetMinutes"] = start.offsetMinutes ? json(*start.offsetMinutes) : json(nullptr);
    return j;
}

void startFromJson(const json& j, StartTime& start) {
    start.source = j.at("source").get<std::string>();
    start.clockMs = j.at("clockMs").get<int64_t>();
    start.note = j.at("note").get<std::string>();
    if (j.at("offsetMinutes").is_null()) {
        start.offsetMinutes.reset();
    } else {
        start.offsetMinutes = j.at("offsetMinutes").get<int32_t>();
    }
}

// A level in dB as JSON: a number, or the text "-inf" (JSON has no infinities).
json levelToJson(double db) {
    return std::isinf(db) ? json(db < 0 ? "-inf" : "inf") : json(db);
}

double levelFromJson(const json& j) {
    if (j.is_string()) {
        return j.get<std::string>() == "-inf" ? -std::numeric_limits<double>::infinity()
                                              : std::numeric_limits<double>::infinity();
    }
    return j.get<double>();
}

json channelToJson(const ChannelResult& c) {
    json detections = json::array();
    for (const Detection& d : c.detections) {
        detections.push_back({{"selection", d.selection},
                              {"first", d.firstSample},
                              {"end", d.endSample},
                              {"status", d.status},
                              {"clip", d.clip}});
    }
    json levels = json::array();
    for (const Level& l : c.levels) {
        levels.push_back({{"end", l.endSample}, {"db", levelToJson(l.levelDb)}});
    }
    return {{"channel", c.channel}, {"status", c.status},
            {"message", c.message}, {"engineSamples", c.engineSamples},
            {"seconds", c.seconds}, {"detections", detections},
            {"levels", levels}};
}

void channelFromJson(const json& j, ChannelResult& c) {
    c.channel = j.at("channel").get<std::string>();
    c.status = j.at("status").get<std::string>();
    c.message = j.at("message").get<std::string>();
    c.engineSamples = j.at("engineSamples").get<int64_t>();
    c.seconds = j.at("seconds").get<double>();
    for (const json& d : j.at("detections")) {
        c.detections.push_back(Detection{d.at("selection").get<int32_t>(),
                                         d.at("first").get<int64_t>(), d.at("end").get<int64_t>(),
                                         d.at("status").get<std::string>(),
                                         d.at("clip").get<std::string>()});
    }
    for (const json& l : j.at("levels")) {
        c.levels.push_back(Level{l.at("end").get<int64_t>(), levelFromJson(l.at("db"))});
    }
}

// "%.6f" of a double.
std::string fixed6(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

// A level for the tables: "-inf" for silence, else the shortest text that reads back the same.
std::string levelText(double db) {
    if (std::isinf(db)) {
        return db < 0 ? "-inf" : "inf";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", db);
    if (std::strtod(text, nullptr) != db) {
        std::snprintf(text, sizeof text, "%.17g", db);
    }
    return text;
}

// The clock time of day of an ISO time ("2024-03-05T05:30:12.345+02:00" gives
// "05:30:12.345"); "" when there is none.
std::string clockOfDay(const std::string& iso) {
    return iso.size() >= 23 ? iso.substr(11, 12) : "";
}

// Seconds of a sample position as a double, for time arithmetic.
double secondsOf(int64_t sample) {
    return static_cast<double>(sample) / engineRate;
}

// The detection's clip path relative to the recording's folder.
std::string clipInFolder(const std::string& clip, const std::string& folder) {
    const std::string prefix = folder + "/";
    return clip.compare(0, prefix.size(), prefix) == 0 ? clip.substr(prefix.size()) : clip;
}

std::string channelNumberForRaven(const std::string& channel) {
    return channel == "mix" ? "1" : channel;
}

}  // namespace

std::string readWholeFile(const fs::path& file) {
    // A read error (a folder opens but cannot be read) comes as an exception from the stream
    // buffer, which the iterators do not catch.
    try {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return "";
    }
}

bool readResult(const fs::path& file, RecordingResult& result) {
    const std::string text = readWholeFile(file);
    if (text.empty()) {
        return false;
    }
    try {
        const json j = json::parse(text);
        result = RecordingResult{};
        result.key = j.at("recording").get<std::string>();
        result.path = j.at("path").get<std::string>();
        result.folder = j.at("folder").get<std::string>();
        result.status = j.at("status").get<std::string>();
        result.message = j.at("message").get<std::string>();
        infoFromJson(j.at("audio"), result.info);
        startFromJson(j.at("start"), result.start);
        result.seconds = j.at("seconds").get<double>();
        result.fingerprint = j.at("fingerprint").get<std::string>();
        result.reviewImages = j.value("reviewImages", false);
        for (const json& c : j.at("channels")) {
            ChannelResult channel;
            channelFromJson(c, channel);
            result.channels.push_back(std::move(channel));
        }
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

bool writeResult(const fs::path& file, const RecordingResult& result, std::string& problem) {
    json channels = json::array();
    for (const ChannelResult& c : result.channels) {
        channels.push_back(channelToJson(c));
    }
    const json j = {{"recording", result.key},
                    {"path", result.path},
                    {"folder", result.folder},
                    {"status", result.status},
                    {"message", result.message},
                    {"audio", infoToJson(result.info)},
                    {"start", startToJson(result.start)},
                    {"seconds", result.seconds},
                    {"fingerprint", result.fingerprint},
                    {"channels", channels},
                    {"reviewImages", result.reviewImages}};
    return writeFileAtomically(file, jsonText(j, 1), problem);
}

std::string secondsText(int64_t sample) {
    // Exact to the sample: the quotient of two integers rounded once to 6 decimals.
    const int64_t micro = (sample * 1000000 + engineRate / 2) / engineRate;
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%06lld", micro < 0 ? "-" : "",
                  static_cast<long long>(std::llabs(micro) / 1000000),
                  static_cast<long long>(std::llabs(micro) % 1000000));
    return text;
}

std::string csvRow(const std::vector<std::string>& fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            row += ',';
        }
        const std::string& f = fields[i];
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            row += f;
            continue;
        }
        row += '"';
        for (char c : f) {
            if (c == '"') {
                row += '"';
            }
            row += c;
        }
        row += '"';
    }
    row += "\r\n";
    return row;
}

std::string jsonText(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace) + "\n";
}

bool writeFileAtomically(const fs::path& file, const std::string& text, std::string& problem,
                         bool synced) {
    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
    }
    char host[64] = "";
    gethostname(host, sizeof host - 1);
    const fs::path temporary = file.string() + ".tmp-" + host + "-" + std::to_string(getpid());
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr) {
        problem = "cannot create " + temporary.string() + ": " + std::strerror(errno) +
                  "; check the folder's permissions and free space";
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool flushed = std::fflush(out) == 0 && (!synced || fsync(fileno(out)) == 0);
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    if (!written || !flushed || !closed) {
        problem = "cannot write " + temporary.string() + ": " +
                  std::strerror(written && flushed ? errno : writeError) + "; check the free space";
        fs::remove(temporary, ec);
        return false;
    }
    fs::rename(temporary, file, ec);
    if (ec) {
        problem =
            "cannot rename " + temporary.string() + " to " + file.string() + ": " + ec.message();
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

bool writeRecordingTables(const fs::path& folder, const RecordingResult& result,
                          std::string& problem) {
    const std::string name = fs::path(result.path).filename().string();
    const std::string stem = fs::path(result.path).stem().string();
    std::string raven =
        "Selection\tView\tChannel\tBegin Time (s)\tEnd Time (s)\tLow Freq (Hz)\t"
        "High Freq (Hz)\tBegin File\tFile Offset (s)\tBegin Clock Time\tStatus\tClip\n";
    std::string labels;
    int32_t selection = 0;
    for (const ChannelResult& c : result.channels) {
        for (const Detection& d : c.detections) {
            const std::string begin = secondsText(d.firstSample);
            const std::string end = secondsText(d.endSample);
            const std::string clip = clipInFolder(d.clip, result.folder);
            raven += std::to_string(++selection) + "\tSpectrogram 1\t" +
                     channelNumberForRaven(c.channel) + "\t" + begin + "\t" + end + "\t" + lowFreq +
                     "\t" + highFreq + "\t" + name + "\t" + begin + "\t" +
                     clockOfDay(isoTime(result.start, secondsOf(d.firstSample))) + "\t" + d.status +
                     "\t" + clip + "\n";
            labels += begin + "\t" + end + "\t" +
                      (c.channel == "mix" ? "" : "ch" + c.channel + " ") + "#" +
                      std::to_string(d.selection) + " " + d.status + "\n" + "\\\t" + lowFreq +
                      "\t" + highFreq + "\n";
        }
    }
    return writeFileAtomically(folder / (stem + ".selections.txt"), raven, problem) &&
           writeFileAtomically(folder / (stem + ".labels.txt"), labels, problem);
}

bool writeCombinedTables(const fs::path& outDir, const std::vector<RecordingResult>& results,
                         std::string& problem) {
    std::string detections = csvRow({"recording", "channel", "selection", "begin_s", "end_s",
                                     "begin_time", "time_source", "status", "clip"});
    std::string recordings =
        csvRow({"recording", "channel", "status", "message", "format", "sample_rate", "channels",
                "bits", "duration_s", "start_time", "time_source", "detections", "saved",
                "suppressed", "seconds"});
    std::string levels = csvRow({"recording", "channel", "end_s", "level_db", "end_time"});

    for (const RecordingResult& r : results) {
        const bool described = r.info.sampleRate > 0;
        const std::string format = described ? r.info.format + "/" + r.info.encoding : "";
        const std::string duration = described ? fixed6(r.info.seconds()) : "";
        const std::string startTime = isoTime(r.start, 0.0);
        auto recordingRow = [&](const std::string& channel, const std::string& status,
                                const std::string& message, const std::string& counts,
                                const std::string& saved, const std::string& suppressed,
                                const std::string& scanned) {
            recordings += csvRow({r.key, channel, status, message, format,
                                  described ? std::to_string(r.info.sampleRate) : "",
                                  described ? std::to_string(r.info.channels) : "",
                                  described ? std::to_string(r.info.bits) : "", duration, startTime,
                                  r.start.source, counts, saved, suppressed, scanned});
        };
        if (r.channels.empty()) {
            recordingRow("", r.status, r.message, "", "", "", "");
            continue;
        }
        for (const ChannelResult& c : r.channels) {
            int64_t saved = 0;
            int64_t suppressed = 0;
            for (const Detection& d : c.detections) {
                saved += d.status == "saved" ? 1 : 0;
                suppressed += d.status == "suppressed" ? 1 : 0;
                detections += csvRow({r.key, c.channel, std::to_string(d.selection),
                                      secondsText(d.firstSample), secondsText(d.endSample),
                                      isoTime(r.start, secondsOf(d.firstSample)), r.start.source,
                                      d.status, d.clip});
            }
            for (const Level& l : c.levels) {
                levels += csvRow({r.key, c.channel, secondsText(l.endSample), levelText(l.levelDb),
                                  isoTime(r.start, secondsOf(l.endSample))});
            }
            std::string message = r.message;
            if (!c.message.empty()) {
                message += (message.empty() ? "" : " ") + c.message;
            }
            recordingRow(c.channel, c.status, message, std::to_string(c.detections.size()),
                         std::to_string(saved), std::to_string(suppressed),
                         secondsText(c.engineSamples));
        }
    }
    return writeFileAtomically(outDir / "detections.csv", detections, problem) &&
           writeFileAtomically(outDir / "recordings.csv", recordings, problem) &&
           writeFileAtomically(outDir / "levels.csv", levels, problem);
}

}  // namespace k9scan
