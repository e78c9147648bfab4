// Saves a former run left unfinished: their notes (see UnfinishedSave.h) are looked for at
// start, and a file still as its save left it gets its old bytes back.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Asked before old bytes go over a file that is no longer as its save left it: another
// program may have written it since. True puts them back.
using PutBackQuestion = std::function<bool(const std::string& question)>;

// Finishes the saves whose notes are found in the state folder. A file still as its save
// left it gets its old bytes back; any other is left as it is unless `ask` (when given)
// answers true, and the copy of its old bytes stays where it is. Gives a sentence for each
// note, saying what was done, where the old bytes are, or that they are lost; nothing more
// for a note that was asked about. Notes and copies that are not this user's own are
// ignored, and told of.
std::vector<std::string> FinishInterruptedSaves(const PutBackQuestion& ask = {});
