#include "output/text_file.h"

#include <array>
#include <memory>

#include "host/i18n.h"
#include "host/text.h"
#include "output/outputs.h"
#include "state/picture.h"
#include "state/run_state.h"
#include "trace/trace.h"

namespace srfs::output {

namespace {

constexpr std::size_t kNameBuffer = 255;  // file-name buffer
constexpr std::size_t kColumns = 19;

constexpr std::array<std::string_view, kColumns> kHeadings = {
    "EMPLEADO",       "NOMBRE",           "PTO ANTERIOR",  "PTO ACTUAL", "PORC ANTERIOR", "PORC ACTUAL",
    "BASE TOTAL DEV", "TOTAL PENS Y AFC", "DED. VIVIENDA", "DED. SALUD", "DED. DEPEND",   "BASE SALUD",
    "BASE ",          "SAL EXCENTO",      "BASE GRAVABLE", "BASE MES",   "BASE UVT",      "FCHA ANTIGUEDAD",
    "DIV DEV",
};

// A line as the host builds it: each column is added after the right-trimmed
// text so far, followed by "|". The host's buffer holds 255 characters; a
// line that grows past it (amounts wider than their pictures) is kept whole,
// since every consumer splits it on "|" and a cut line loses figures.
class LineBuffer {
public:
    void addColumn(std::string_view text) {
        s_.resize(rtrim(s_).size());
        s_.append(text);
        s_.push_back('|');
    }
    std::string str() const { return std::string(rtrim(s_)); }

private:
    std::string s_;
};

// A formatted-number field read back exactly with its own picture and
// written with the column's picture. An amount too wide for the field's own
// picture (a field of "#", which reads back 0) is written from the amount
// itself, as the taxable base takes it, and one too wide for the column
// with all its digits: the column grows instead of losing the figure.
std::string column(const NumField& field, const NumPicture& pic) { return field.formatFull(pic); }

const NumPicture& pic(std::string_view code) {
    // The column pictures of the detail line, parsed once.
    static const NumPicture n5_2 = parseNumPicture("n5.2");
    static const NumPicture n13 = parseNumPicture("n13");
    static const NumPicture n12 = parseNumPicture("n12");
    static const NumPicture n10 = parseNumPicture("n10");
    static const NumPicture n15_2 = parseNumPicture("n15.2");
    static const NumPicture n15 = parseNumPicture("n15");
    if (code == "n5.2") return n5_2;
    if (code == "n13") return n13;
    if (code == "n12") return n12;
    if (code == "n10") return n10;
    if (code == "n15.2") return n15_2;
    return n15;
}

bool textFileDestination(const RunState& rs) { return rtupper(rs.h().syf.DESTINO.str()) == "ARCHIVO"; }

}  // namespace

// A file never closed (a run left early) is not complete: it is kept as
// NAME.partial, never put in place.
TextFile::~TextFile() = default;

void TextFile::create(std::string_view name, std::string_view what) {
    name_.assign(name.substr(0, kNameBuffer));
    // A new file, written beside the old one and put in its place when
    // complete: an existing file is replaced, never appended to, a planted
    // link is never followed, and two runs of the same name never write
    // into one file.
    (void)file_.open(name_, what);
}

void TextFile::appendLine(std::string_view line) {
    if (!file_.isOpen()) return;
    // The whole line, also past the 255 characters of the host's buffer.
    // Each line goes to the system as it is made, or with the batch of
    // employees it belongs to.
    if (file_.write(line) && file_.write("\r\n") && !batched_) (void)file_.flush();
}

bool TextFile::handLines() { return file_.isOpen() && file_.flush(); }

bool TextFile::close() {
    if (file_.isOpen()) return file_.commit();
    return !file_.failed();
}

std::string headingLine() {
    LineBuffer b;
    for (std::string_view h : kHeadings) b.addColumn(h);
    return b.str();
}

std::string detailLine(const RunState& rs) {
    const host::EmpRecord& emp = rs.emp();
    const RptGroup& rpt = rs.rpt;
    LineBuffer b;
    b.addColumn(emp.EMPLEADO.trimmed());
    b.addColumn(rs.loc.APENMB.trimmed());
    b.addColumn(rs.loc.PROCEDIMTO.trimmed());
    b.addColumn(rs.loc.PROCEDIMTO2.trimmed());
    b.addColumn(column(rpt.RFTE_ANT, pic("n5.2")));
    b.addColumn(column(rpt.RFTE_ACT, pic("n5.2")));
    b.addColumn(column(rpt.SALARIO, pic("n13")));
    b.addColumn(column(rpt.DED_OBL, pic("n12")));
    b.addColumn(column(rpt.VAR_VIV, pic("n10")));
    b.addColumn(column(rpt.VAR_SAL, pic("n10")));
    b.addColumn(column(rpt.VAR_DEP, pic("n10")));
    b.addColumn(column(rpt.BASESAL, pic("n12")));
    b.addColumn(column(rpt.BASE_GRAVA, pic("n15.2")));
    b.addColumn(column(rpt.SLR_EXN, pic("n15")));
    b.addColumn(column(rpt.BASE_GRAV, pic("n15.2")));
    b.addColumn(column(rpt.BASE_GRAVM, pic("n15.2")));
    b.addColumn(column(rpt.BASE, pic("n15.2")));
    b.addColumn(formatDate(emp.F_ANTIGUEDAD));
    b.addColumn(column(rpt.DENOM_1, pic("n5.2")));
    return b.str();
}

void createTextFile(RunState& rs, Outputs& out) {
    std::string name;
    const std::string_view base = rs.h().syf.TMPFILE.trimmed();
    if (rs.web())
        name = base;
    else if (textFileDestination(rs))
        name = std::string(base) + ".syt";
    else
        return;  // no text file for the other destinations
    if (!out.textFile) out.textFile = std::make_unique<TextFile>();
    out.textFile->create(name);
}

void writeHeading(RunState& rs, Outputs& out) {
    if (out.textFile && out.textFile->isOpen()) out.textFile->appendLine(headingLine());
}

void writeDetail(RunState& rs, Outputs& out) {
    if (out.textFile && out.textFile->isOpen()) out.textFile->appendLine(detailLine(rs));
}

void writeDetail(Outputs& out, std::string_view line) {
    if (out.textFile && out.textFile->isOpen()) out.textFile->appendLine(line);
}

void handLinesAtCommits(RunState& rs, Outputs& out) {
    if (!out.textFile || !out.textFile->isOpen() || rs.h().db == nullptr) return;
    TextFile* file = out.textFile.get();
    if (rs.h().db->guardCommits([file] { return file->handLines(); })) file->handLinesInBatches();
}

void closeTextFile(RunState& rs, Outputs& out) {
    if (!out.textFile) return;
    // A run the database stopped has lines of employees whose write-backs
    // were rolled back with the batch in progress: the file does not take
    // its name as if it were this run's result.
    if (rs.h().db != nullptr && rs.h().db->runStop() && out.textFile->isOpen()) {
        out.textFile->abandon();
        static constexpr const char* kStopped = N_(
            "The run stopped before its end, so its text file {} was not put in place; what it wrote is kept as {}.");
        noteOutputFault(rs, english(kStopped, out.textFile->name(), out.textFile->partialName()),
                        _f(kStopped, out.textFile->name(), out.textFile->partialName()));
        return;
    }
    if (!out.textFile->close()) noteOutputFault(rs, out.textFile->error(), out.textFile->shownError());
}

bool textFileFailed(const Outputs& out) { return out.textFile && out.textFile->failed(); }

void noteOutputFault(RunState& rs, const std::string& sentence) { noteOutputFault(rs, sentence, sentence); }

void noteOutputFault(RunState& rs, const std::string& english, const std::string& shown) {
    rs.h().summary.outputFaults.push_back(shown);
    appendDirect(rs, Line() << " " << english);
}

}  // namespace srfs::output
