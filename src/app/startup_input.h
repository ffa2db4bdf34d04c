// The terminal's input while the interactive mode starts: taken raw before the slow steps of
// start-up (the MCP servers starting, the session read, the tools and the replay), so that what
// the user types meanwhile arrives as typed, each Enter a carriage return rather than a line feed
// that would glue one typed line to the next and send nothing. What the terminal held already is
// read at that moment, its line feeds made the carriage returns they were, and handed to the
// console, which reads it first. The signal keys keep their meaning until the interface sets the
// terminal up and takes the session over; a session it never took is given back when this goes.
#pragma once

#include <string>

namespace vesk {

class StartupInput {
public:
    StartupInput() = default;
    ~StartupInput();
    StartupInput(const StartupInput&) = delete;
    StartupInput& operator=(const StartupInput&) = delete;

    // Takes standard input raw, when it is a terminal.
    void begin();
    // What was typed before begin() and not read yet, for the console; empty afterwards.
    std::string takeTypedAhead() { return std::move(typedAhead_); }

private:
    bool begun_ = false;
    std::string typedAhead_;
};

} // namespace vesk
