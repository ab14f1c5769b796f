// The figures of an employee's derivation as the run record keeps them
// (SRFS_RUN_EMP.FIGURES_PACKED): numbers as numbers, each with the code of
// its name, in the order the run gave them. Unpacked they are the text the
// record kept before, one "NAME value" per line with the value as
// traceNumber writes it, byte for byte: the value is kept exactly.
//
// The packed form: one byte, the form (kPackedFiguresForm); then for every
// figure one byte, the code of its name (its place in kRecordFigureNames,
// from 1), and its value: an unsigned LEB128 number u, where u = 0 says that
// the 8 bytes of the IEEE double follow, least significant first, and u > 0
// is a whole value in the range of exact doubles, zigzag-coded plus one
// (0 -> 1, -1 -> 2, 1 -> 3, ...). A figure of 0 takes two bytes, a day
// number four, an amount with cents ten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace srfs {

// The form of the packed figures that this program writes and reads.
inline constexpr unsigned char kPackedFiguresForm = 1;

// The names of the figures, in the order of their codes. A code never
// changes its name: a new figure takes a new name at the end, and a name
// that the run no longer gives stays, so that older records read the same.
inline constexpr std::string_view kRecordFigureNames[] = {
    "LOC:BASEVLR",
    "wDedTIK$",
    "wDedObl11$",
    "wDedObl12$",
    "MxmObl11$",
    "MxmObl12$",
    "wDedTop$",
    "wDedsld$",
    "RetTopeSalud$",
    "DedViv$",
    "RetTopViv$",
    "DedSld$",
    "TopSalud$",
    "DedDep$",
    "TopDepend$",
    "SalExcento$",
    "RetTopeExn$",
    "DENOM_1$",
    "RPT:BASE_GRAV",
    "RPT:BASE_GRAVM",
    "RetVlrUVT",
    "wBaseTabla$",
    "TIM:DESDE_UVT",
    "TIM:HASTA_UVT",
    "wTasaMarginal$",
    "Impuesto$",
    "RPT:RFTE_ACT",
    "RPT:SALARIO",
    "RPT:DED_OBL",
    "RPT:VAR_VIV",
    "RPT:VAR_SAL",
    "RPT:VAR_DEP",
    "RPT:BASESAL",
    "RPT:BASE_GRAVA",
    "RPT:SLR_EXN",
    "REGLAS",
    "wAporVol$",
    "wAporRais$",
    "wBaseGlobal$",
    "wTopeGlobal$",
    "wCorteGlobal$",
    "LOC:BASE_EXN",
    "wPrcExn$",
    "Denom_3$",
    "Denom_4$",
    "BASEVLR$",
    "PRF:Prc_Obl",
    "TopDed$",
    "w_TImp#",
    "TIM:TASA",
    "TIM:DESCUENTO_UVT",
    "TIM:ADICION_UVT",
    "wBaseconvertir$",
    "wTarifa$",
    "FORM",
    "F_I$",
    "LOC:F_INI",
    "LOC:F_FIN",
    "EMP:F_ANTIGUEDAD",
    "PrfDenomina_1",
    "LOC:MOVDEN",
    "Prf:TipCld J",
    "DIASDEN1",
    "DiaMulR$",
    "DENOM_1$ entry",
    "absences",
    "wDiaAus",
    "Denom_2$",
    "PrfFechaCorte",
    "Denom11$",
    "Denom12$",
    "Denom21$",
    "Denom22$",
    "W_VLR11$",
    "W_VLR12$",
    "base grouping",
    "second grouping",
    "W_VLRAG2$",
    "integral",
    "integral share",
    "income before bonus",
    "W_VLRAGDEV$",
    "W_VLRAGint$",
    "LOC:ING_BRUT",
    "bonus stage",
    "bonus grouping",
    "RetTipDivTik",
    "RetDivTik",
    "DivisorTiket$",
    "bonus monthly",
    "wage grouping",
    "wage after integral",
    "wBaseTIK$",
    "TopBase$",
    "TopTik$",
    "pension grouping",
    "pension share 11",
    "pension share 12",
    "pension before legal cap",
    "health grouping",
    "health from",
    "health to",
    "health cap",
    "PrfDenomina_3",
    "moverden3",
    "PRF:VarAnual S",
    "housing declared",
    "housing grouping",
    "housing monthly",
    "housing capped",
    "prepaid declared",
    "prepaid window",
    "dependents declared",
    "dependents share",
    "PorcDep",
    "exempt monthly cap",
    "PrfFechaCorteE",
    "RetVlrUVT1",
    "DenomExc1$",
    "DenomExc2$",
    "PrfTopeExn1$",
    "PrfTopeExn2$",
};

inline constexpr std::size_t kRecordFigureCount = std::size(kRecordFigureNames);
static_assert(kRecordFigureCount < 256, "a figure's code is one byte");

// A figure's name as its code, found when the program is compiled: a name
// that is not in the table does not compile.
struct FigureName {
    unsigned char code;
    template <std::size_t N>
    consteval FigureName(const char (&name)[N]) : code(codeOf(std::string_view(name, N - 1))) {}

private:
    static consteval unsigned char codeOf(std::string_view name) {
        for (std::size_t i = 0; i < kRecordFigureCount; ++i)
            if (kRecordFigureNames[i] == name) return static_cast<unsigned char>(i + 1);
        throw "a figure without a code in kRecordFigureNames";
    }
};

// Packs the figures one after the other.
class FigurePacker {
public:
    void add(FigureName name, double value);
    // The packed figures; the packer is empty again.
    std::string take();

private:
    static constexpr std::size_t kLongest = 1 + kRecordFigureCount * (1 + 10);  // every figure at its longest
    unsigned char bytes_[kLongest] = {kPackedFiguresForm};
    std::size_t size_ = 1;
};

// The figures as text, one "NAME value" per line, into text; false when
// packed is not a packing this program can read (a newer form, a code it
// does not know, cut short).
bool unpackFigures(std::string_view packed, std::string& text);

// One figure by its name, as the text of unpackFigures would read back;
// none when the packing does not hold it or cannot be read.
std::optional<double> packedFigure(std::string_view packed, std::string_view name);

}  // namespace srfs
