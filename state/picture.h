// Pictures: the format codes that turn numbers, dates and times into
// fixed-width text and back ("n7.2", "n-14.2b", "D6.", "t4.", "s30", ...).
//
// Settled readings:
// - a double is first taken at 15 significant digits, then rounded to the
//   picture's decimals half away from zero (7.455 -> 7.46, 2.675 -> 2.68);
// - a value that rounds to zero prints as zero, never "-0.00"; "b" pictures
//   then give blanks;
// - a negative value in a picture without "-" carries a leading minus too;
// - a value too wide for the picture gives a field of "#", which reads back 0;
// - "D6."/"d6." write a single-digit day with a leading zero, and a zero date
//   as ten blanks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/dates.h"

namespace srfs {

// A parsed numeric picture: n[-][0]width[.decimals][b].
struct NumPicture {
    int width = 0;
    int decimals = 0;
    bool minus = false;
    bool zeroFill = false;
    bool blankWhenZero = false;
};

// Parses a numeric picture; throws std::invalid_argument for a bad one.
NumPicture parseNumPicture(std::string_view picture);

// The digits of a finite non-negative value rounded to 15 significant digits
// (always 15 of them, "0..." for zero) and the decimal exponent of the first:
// 1234.5 gives "123450000000000" and 3. The first step of every numeric field.
void significantDigits15(double a, std::string& digits, int& exp10);

// Formats a number with a numeric picture ("n7.2", "N15", "n-14.2b", "n03").
std::string formatNumber(double value, std::string_view picture);
std::string formatNumber(double value, const NumPicture& pic);

// What a field of that many decimals, wide enough for any value, reads back
// after the value is assigned to it: 15 significant digits, then rounded
// half away from zero (roundedAt(7.455, 2) is 7.46). Not a number reads 0.
double roundedAt(double value, int decimals);

// Formats an exact decimal, given as an integer count of 10^-scale units.
std::string formatScaled(std::int64_t units, int scale, const NumPicture& pic);

// Reads a text back: blanks and grouping commas ignored, a leading "-" makes
// it negative, "." separates decimals, blank or "#" reads 0.
double readNumber(std::string_view text);

// Reads a text back as an exact count of 10^-scale units (digits beyond the
// scale are rounded half away from zero). Blank or "#" reads 0.
std::int64_t readScaled(std::string_view text, int scale);

// Dates "D6."/"d6.": "30.06.2016"; day number 0 or less gives ten blanks.
std::string formatDate(DayNumber day);
// Clock time "t4.": hours, minutes and seconds separated by "." (8 characters);
// the host's clock counts hundredths after midnight plus 1.
std::string formatTime(long clock);
// Texts "s1", "s4", "s12", "s30", "s40": cut or blank-filled.
std::string formatString(std::string_view text, std::string_view picture);
// "pPágina <<<#p": "Página " and the page number in four positions.
std::string formatPage(long page);

// Numbers in trace lines: the shortest plain decimal that reads back to the
// same double (no exponent, no trailing ".0": 12 -> "12", 6.5 -> "6.5").
std::string traceNumber(double value);

// A formatted-number field: a text declared with a picture. Assigning a
// number stores it formatted; using the field as a number reads it back.
class NumField {
public:
    explicit NumField(std::string_view picture);
    NumField& operator=(double v);
    // Stores an exact decimal given in 10^-scale units.
    void setScaled(std::int64_t units, int scale);
    const std::string& text() const { return text_; }  // the stored text
    double value() const;                              // read back
    // The stored value as an exact count of 10^-decimals units.
    std::int64_t scaled() const { return shown_ ? *shown_ : readScaled(text_, pic_.decimals); }
    std::int64_t scaled(int scale) const { return readScaled(text_, scale); }
    const NumPicture& picture() const { return pic_; }
    bool overflow() const;  // holds "#" characters
    void clear() {          // a blank field reads 0
        text_.assign(pic_.width, ' ');
        assigned_ = 0;
        units_.reset();
        shown_ = 0;
    }

    // The field printed with another picture, losing no digit: the stored
    // value read back exactly, or, when the value was too wide for the
    // field's own picture (the field holds "#"), the value assigned, taken at
    // the field's decimals. When the digits do not fit `pic`, the text grows
    // to hold them (no leading blanks then). A value that is not a number,
    // or one beyond 18 digits, still gives `pic`'s width of "#".
    std::string formatFull(const NumPicture& pic) const;

private:
    NumPicture pic_;
    std::string text_;
    double assigned_ = 0;                                // the last number assigned
    std::optional<std::pair<std::int64_t, int>> units_;  // or the exact decimal stored
    // The count of 10^-decimals units the text shows, kept when the text is
    // made from it (what reading the text back gives, without reading it);
    // none when the text is to be read.
    std::optional<std::int64_t> shown_;
};

}  // namespace srfs
