// The runtime stand-in's test scripts: one command a line, '#' starts a comment.
#pragma once

#include <string>
#include <vector>

namespace panelhost {

struct ScriptCommand {
    enum Kind { Touch, Wait, Shot, Expect, ExpectNot, Until } kind = Wait;
    int line = 0;
    int x = 0, y = 0;  // touch
    int ms = 0;        // wait, until
    std::string text;  // expect, expect-not, until (UTF-8); shot: the file name
    std::string source;  // the line as written, for messages
};

struct ScriptParse {
    std::vector<ScriptCommand> commands;
    std::string error;  // empty when the whole script was understood
};

// A TEXT runs from the first to the last double quote of its line.
ScriptParse parseScript(const std::string& content);

}  // namespace panelhost
