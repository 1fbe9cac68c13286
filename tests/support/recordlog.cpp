/*
 * The log is read whole and cut into lines, then each line into fields at the bars, giving one map
 * per non-empty line in file order.
 */
#include "recordlog.h"

#include "files.h"

std::vector<recordedcall> readrecords(const std::string& path)
{
    std::vector<recordedcall> calls;
    const std::string text = readfile(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        recordedcall call;
        size_t field = line.find('|');
        // With no bar in the line, field is npos and substr takes it all as the event.
        call["event"] = line.substr(0, field);
        while (field != std::string::npos) {
            size_t next = line.find('|', field + 1);
            // For "install|name=a|status=1", field is 7 and next is 14, so the pair is the 6
            // characters "name=a".
            std::string pair = line.substr(field + 1, next == std::string::npos ? std::string::npos : next - field - 1);
            size_t equals = pair.find('=');
            // Only the first equals sign splits, so a value may hold more of them. A key without
            // one gets an empty value, and a repeated key keeps its last.
            call[pair.substr(0, equals)] = equals == std::string::npos ? "" : pair.substr(equals + 1);
            field = next;
        }
        calls.push_back(call);
    }
    return calls;
}
