// System services of interactive mode on the terminal. Prompts are written
// to standard error and answered on standard input; when standard input is
// not a terminal every prompt takes its default answer and says so.
#include "host/ui/terminal_system.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "host/i18n.h"
#include "host/text.h"
#include "host/ui/terminal_progress.h"

namespace srfs::host {

namespace {

constexpr int kExitStopped = 1;             // the user ended the run at a stop prompt: it failed
constexpr std::size_t kFileNameWidth = 60;  // width of SYF:TMPFILE

// One flag for the whole process, so it covers each TerminalSystem; atomic, so one thread may set
// it while another is reading it.
std::atomic<bool> quietTerminal{false};

// A progress window that draws nothing.
class NoProgress : public ProgressWindow {
public:
    // advance is not overridden here, so the base class's own version answers it.
    void open(std::string_view) override {}
    void setEmployeeLine(std::string_view) override {}
    void close() override {}
};

// Works byte by byte; the cast is needed because tolower on a negative char is undefined. In a C
// or UTF-8 locale accented letters are not folded, which is why the prompts compare both "sí" and
// "sÍ", spelled out as bytes.
std::string lowerOf(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

std::string trimmed(std::string_view s) { return std::string(ltrim(rtrim(s))); }

// The destination words the dialog offers; anything else names a printer.
std::string canonicalDestination(std::string_view d) {
    // Blanks and case are ignored: "DISCO " gives "Disco". An empty word, "printer" and a name
    // such as "HP2" all give "Impresora".
    std::string l = lowerOf(trimmed(d));
    if (l == "archivo") return "Archivo";
    if (l == "disco") return "Disco";
    if (l == "metafile") return "MetaFile";
    return "Impresora";
}

// The name goes into a shell line unquoted, so pass only fixed words, as setClipboard does.
bool onPath(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string base64(std::string_view in) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes make four characters of six bits each. The test is written i + 2 < size because
    // size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                     static_cast<unsigned char>(in[i + 2]);
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += tbl[(v >> 6) & 63];
        out += tbl[v & 63];
    }
    // One or two bytes are left over and "=" fills the group up to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (i < in.size()) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += tbl[(v >> 18) & 63];
        out += tbl[(v >> 12) & 63];
        out += i + 1 < in.size() ? tbl[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

class TerminalSystem : public SystemServices {
public:
    TerminalSystem(HostContext& ctx, DeviceDefaults d) : ctx_(ctx), d_(std::move(d)) {}

    // Settles the output device from the defaults or by asking. Answers stay in local variables
    // until fill stores them at the end, so cancelling at any question leaves ctx_.syf as it was.
    // GLOBALRESPONSE tells the caller the result: 1 for accepted, 0 for cancelled.
    void O_GETDEV() override {
        std::string dest = d_.destination.empty() ? std::string("Archivo") : d_.destination;
        std::string file = d_.file;
        std::string printer = d_.printer;
        int copies = d_.copies > 0 ? d_.copies : 1;
        // A default destination that is none of the known words is itself a printer's name: "HP2"
        // with no printer set makes the printer "HP2". The words "printer" and "impresora" name
        // only the kind of device, so they are not taken as a name.
        if (canonicalDestination(dest) == "Impresora" && printer.empty() && lowerOf(dest) != "printer" &&
            lowerOf(dest) != "impresora")
            printer = dest;

        if (d_.acceptDefaults || !interactive() || quietTerminal) {
            // Only a missing terminal is announced; acceptDefaults and the quiet mode take the
            // defaults silently.
            if (!interactive() && !d_.acceptDefaults && !quietTerminal) {
                std::string device = canonicalDestination(dest);
                if (device == "Impresora")
                    device = printer.empty() ? _("the selected printer") : _f("printer {}", printer);
                std::fprintf(stderr, "%s\n",
                             n_f("srfs1: no terminal: output device {}, file {}, {} copy (defaults taken)",
                                 "srfs1: no terminal: output device {}, file {}, {} copies (defaults taken)",
                                 static_cast<unsigned long>(copies), device, file, copies)
                                 .c_str());
            }
            fill(dest, file, copies, printer);
            ctx_.GLOBALRESPONSE = 1;
            return;
        }

        std::fprintf(stderr, "%s",
                     _("\nOutput device\n  1 Printer\n  2 Disco (print to a file)\n  3 Archivo (text file)\n"
                       "  4 MetaFile (page files)\n"));
        std::string def = canonicalDestination(dest);
        std::string defNum = def == "Impresora" ? "1" : def == "Disco" ? "2" : def == "MetaFile" ? "4" : "3";
        std::string a;
        while (true) {
            // End of input cancels this dialog, unlike messageBox, where it gives the default
            // answer.
            if (!ask(_f("Destination [{}]: ", defNum), a)) return cancelled();
            if (a.empty()) a = defNum;
            if (a == "1" || a == "2" || a == "3" || a == "4") break;
            std::fprintf(stderr, "%s", _("Answer 1, 2, 3 or 4.\n"));
        }
        dest = a == "1" ? "Impresora" : a == "2" ? "Disco" : a == "3" ? "Archivo" : "MetaFile";
        while (true) {
            if (!ask(_f("File name [{}]: ", file), a)) return cancelled();
            // The length is counted in bytes, so an accented letter in UTF-8 uses up two.
            if (a.size() <= kFileNameWidth) break;
            // SYF:TMPFILE holds 60 characters; a longer name would be cut.
            std::fprintf(stderr, _("The file name can hold at most %zu characters.\n"), kFileNameWidth);
        }
        if (!a.empty()) file = a;
        while (true) {
            if (!ask(_f("Copies [{}]: ", copies), a)) return cancelled();
            if (a.empty()) break;
            char* end = nullptr;
            long n = std::strtol(a.c_str(), &end, 10);
            // The whole answer must be a number: "3x" stops before its end, "abc" gives 0, and a
            // value too large for long comes back as LONG_MAX, so all three are asked again.
            if (end && *end == '\0' && n >= 1 && n <= 999) {
                copies = static_cast<int>(n);
                break;
            }
            std::fprintf(stderr, "%s", _("Answer a number of copies from 1 to 999.\n"));
        }
        // The printer is asked for Disco too and kept in GENPRINT, though fill selects it on the
        // printing system only for Impresora.
        if (dest == "Impresora" || dest == "Disco") {
            if (!ask(_f("Printer [{}]: ", printer), a)) return cancelled();
            if (!a.empty()) printer = a;
        }
        // TRANSLATORS: the answers "y", "yes", "s", "si" and "sí" go on in every language; anything else cancels.
        if (!ask(_("Go on? [Y = yes, C = cancel] [Y]: "), a)) return cancelled();
        std::string l = lowerOf(a);
        if (!(l.empty() || l == "y" || l == "yes" || l == "s" || l == "si" || l == "s\xc3\xad" || l == "s\xc3\x8d"))
            return cancelled();
        fill(dest, file, copies, printer);
        ctx_.GLOBALRESPONSE = 1;
    }

    // Shows the message and returns the answer. The default is No only for OkNoDefaultNo and OK
    // for the other button sets; it is returned in quiet mode, without a terminal, on an empty
    // line and at end of input.
    Answer messageBox(std::string_view text, std::string_view caption, Icon icon, Buttons buttons) override {
        if (quietTerminal) return buttons == Buttons::OkNoDefaultNo ? Answer::No : Answer::Ok;
        const char* mark = icon == Icon::Stop          ? "!!"
                           : icon == Icon::Exclamation ? "!"
                           : icon == Icon::Question    ? "?"
                                                       : "i";
        std::fprintf(stderr, "\n[%s] %s\n    %s\n", mark, std::string(caption).c_str(), std::string(text).c_str());
        const bool defaultNo = buttons == Buttons::OkNoDefaultNo;
        const Answer byDefault = defaultNo ? Answer::No : Answer::Ok;
        if (!interactive()) {
            std::fprintf(stderr, "%s",
                         defaultNo ? _("srfs1: no terminal: answered No\n") : _("srfs1: no terminal: answered OK\n"));
            return byDefault;
        }
        std::string a;
        if (buttons == Buttons::Ok) {
            // The result is ignored because OK is the only answer possible, even at end of input.
            ask(_("Press Enter (OK): "), a);
            return Answer::Ok;
        }
        while (true) {
            // TRANSLATORS: "ok", "o", "y", "s", "si", "sí", "a" and "aceptar" answer OK, "no" and "n" answer No,
            // in every language.
            if (!ask(defaultNo ? _("OK or No? [No]: ") : _("OK or No? [OK]: "), a)) return byDefault;
            std::string l = lowerOf(a);
            if (l.empty()) return byDefault;
            if (l == "ok" || l == "o" || l == "y" || l == "s" || l == "si" || l == "s\xc3\xad" || l == "s\xc3\x8d" ||
                l == "a" || l == "aceptar")
                return Answer::Ok;
            if (l == "no" || l == "n") return Answer::No;
            std::fprintf(stderr, "%s", _("Answer OK or No.\n"));
        }
    }

    // Returning means the run goes on, which is also what happens in quiet mode, without a
    // terminal and at end of input. Ending the program does not return to the caller.
    void stopPrompt(std::string_view text) override {
        if (quietTerminal) return;
        std::fprintf(stderr, "\n[%s] %s\n", _("STOP"), std::string(text).c_str());
        if (!interactive()) {
            std::fprintf(stderr, "%s", _("srfs1: no terminal: the run continues\n"));
            return;
        }
        std::string a;
        while (true) {
            // TRANSLATORS: "e" and "t" end the program, "c" continues, in every language.
            if (!ask(_("End the program (E) or continue (C)? [C]: "), a)) return;
            std::string l = lowerOf(a);
            if (l.empty() || l == "c") return;
            if (l == "e" || l == "t") {
                std::fprintf(stderr, "%s",
                             _("srfs1: the run was ended at the user's request after a failure; it is "
                               "recorded as interrupted.\n"));
                // _Exit runs no destructors or atexit handlers and need not flush buffers, so the
                // C output streams are flushed first. Nothing may count on cleanup after this
                // point.
                std::fflush(nullptr);
                std::_Exit(kExitStopped);
            }
            std::fprintf(stderr, "%s", _("Answer E or C.\n"));
        }
    }

    // Tries a clipboard program that fits the running display, then the terminal itself. When
    // neither can be used the text is dropped without a message.
    void setClipboard(std::string_view text) override {
        const char* tool = nullptr;
        if (std::getenv("WAYLAND_DISPLAY") && onPath("wl-copy"))
            tool = "wl-copy";
        else if (std::getenv("DISPLAY") && onPath("xclip"))
            tool = "xclip -selection clipboard";
        if (tool) {
            if (FILE* p = popen(tool, "w")) {
                std::fwrite(text.data(), 1, text.size(), p);
                // Only exit status 0 counts as copied; a tool that fails leads on to the terminal
                // sequence below.
                if (pclose(p) == 0) return;
            }
        }
        // The sequence is sent only to a terminal that takes control codes, so that its bytes do
        // not end up in a log or pipe.
        if (takesControlCodes(STDERR_FILENO)) {
            // OSC 52: the terminal emulator sets its clipboard.
            std::string seq = "\033]52;c;" + base64(text) + "\a";
            std::fwrite(seq.data(), 1, seq.size(), stderr);
            std::fflush(stderr);
        }
    }

    std::unique_ptr<ProgressWindow> makeProgressWindow() override {
        // The quiet flag is read when the window is made; changing it later does not affect a
        // window already open.
        if (quietTerminal) return std::make_unique<NoProgress>();
        return makeTerminalProgress();
    }

private:
    // Looks at standard input only: with standard error redirected, questions are still asked and
    // waited for.
    static bool interactive() { return isatty(STDIN_FILENO) != 0; }

    // Reads one answer; false at the end of input.
    static bool ask(const std::string& prompt, std::string& answer) {
        // The prompt is an argument, not the format, because a default shown in it, such as a file
        // name, may contain "%".
        std::fprintf(stderr, "%s", prompt.c_str());
        std::fflush(stderr);
        if (!std::getline(std::cin, answer)) {
            // Ends the prompt's line, since no Enter was typed to do so.
            std::fprintf(stderr, "\n");
            return false;
        }
        // Trimming makes an answer of blanks count as empty, which the callers read as taking the
        // default.
        answer = trimmed(answer);
        return true;
    }

    void cancelled() {
        std::fprintf(stderr, "%s", _("srfs1: output device dialog cancelled\n"));
        ctx_.GLOBALRESPONSE = 0;
    }

    void fill(const std::string& dest, const std::string& file, int copies, const std::string& printer) {
        // The destination is put in its standard form here because the path without questions
        // passes it as configured.
        ctx_.syf.DESTINO = canonicalDestination(dest);
        ctx_.syf.TMPFILE = file;
        ctx_.syf.NCOPIAS = static_cast<short>(copies);
        ctx_.syf.GENPRINT = printer;
        // A printer destination prints on the printer chosen here.
        if (ctx_.syf.DESTINO == "Impresora" && !printer.empty() && ctx_.printing != nullptr)
            ctx_.printing->selectPrinter(printer);
    }

    // Held by reference, so the context must outlive this object; the defaults are a copy.
    HostContext& ctx_;
    DeviceDefaults d_;
};

}  // namespace

void setTerminalQuiet(bool quiet) { quietTerminal = quiet; }

std::unique_ptr<SystemServices> makeTerminalSystem(HostContext& ctx, const DeviceDefaults& defaults) {
    return std::make_unique<TerminalSystem>(ctx, defaults);
}

}  // namespace srfs::host
