// The test plug-in's script: what it answers the engine, one instruction a
// line ('#' starts a comment line):
//   output <path>              the file it writes what it is told and sees to
//   version <major> <minor>    the version it reports (default 1 0)
//   table-size <bytes>         its table's size word (default the whole table)
//   table none                 it answers no table at all
//   no-next-command            its table lacks the next-command entry
//   command <code> [<name>]    the next command, in order (then 0 forever)
//   value <name> <type> <text> a value handed over at command 4, in order
// Type names are String, Int, Float, Enum and Bool.
#pragma once

#include <string>
#include <vector>

struct BenchroveScript {
  struct Command {
    int code;
    std::string benchmarkName;
  };
  struct Value {
    std::string name;
    int type;
    std::string text;
  };
  std::string output;
  int major = 1;
  int minor = 0;
  long tableSize = -1;  // -1: the whole table
  bool noTable = false;
  bool noNextCommand = false;
  std::vector<Command> commands;
  std::vector<Value> values;
  // One line per instruction that did not read.
  std::vector<std::string> errors;
};

BenchroveScript ParseBenchroveScript(const std::string& text);
