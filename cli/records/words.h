// The run record's stored words in the user's language. The record keeps
// its kinds, outcomes, fates, reasons and notes in English, so that it reads
// the same whatever the clerk's language; what a screen shows of them is
// translated here, one vocabulary for every command (a run is "cálculo", a
// dry run "simulación", an undo "deshacer", ...; see docs/maintainer.md).
#pragma once

#include <string>

namespace srfs::cli {

// "run", "apply", "check", "undo", "explanation" ("explain" in older records).
std::string kindShown(const std::string& kind);
// "done", "failed", "running", "interrupted".
std::string outcomeShown(const std::string& outcome);
// "written", "unchanged", "not written", "left out", "not calculated", "not stored".
std::string fateShown(const std::string& fate);

// A stored reason or note: each part between "; " that is one of the
// sentences the program stores, with its figures, names and codes kept (a
// figure in the screen's number form); anything else (a database's own
// text) as stored.
std::string recordTextShown(const std::string& stored);

}  // namespace srfs::cli
