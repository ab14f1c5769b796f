// The program speaks the user's language: Spanish under a Spanish locale,
// English under any other (also "C" or none), from the build tree and from an
// installed tree alike.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_support.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;

namespace {

using srfs::test::quote;
using srfs::test::readFile;

using srfs::testcli::Result;

// True only when grep finds a line equal to the whole name, since the pipeline's status is that of
// its last command. The name must be spelled as `locale -a` prints it, "es_CO.utf8", not as LANG
// is given later, "es_CO.UTF-8". It reaches the shell unquoted and grep as a pattern, so pass
// plain locale names only.
bool localeInstalled(const std::string& listed) {
    return std::system(("locale -a 2>/dev/null | grep -qx " + listed).c_str()) == 0;
}

// Gives each test its own temporary folder, in which the program's relative names resolve: `demo
// demo.db` makes dir / "demo.db", and a run leaves its SRFS1.txt there. Tests therefore share no
// database, and the order they run in does not matter.
class Language : public ::testing::Test {
protected:
    void SetUp() override {
        dir = srfs::testcli::makeTempFolder("srfs1-language-test");
        ASSERT_FALSE(dir.empty());
        // A missing locale is a failure, not a skip. Being fatal in SetUp, it also keeps the test
        // body from running, where the Spanish comparisons would fail with less telling messages.
        ASSERT_TRUE(localeInstalled("es_CO.utf8") && localeInstalled("en_US.utf8"))
            << "the locales es_CO.UTF-8 and en_US.UTF-8 are missing: run scripts/install-deps.sh as root";
    }
    void TearDown() override {
        std::error_code ec;
        // After a failure the folder stays, so its database and output can be looked at. The
        // error_code form keeps a failed removal from throwing out of TearDown.
        if (!HasFailure()) fs::remove_all(dir, ec);
    }

    // Runs the program with LANG set to lang ("" leaves it unset) and no other
    // locale variable.
    Result run(const std::string& lang, const std::string& args, const std::string& exe = SRFS1_EXE) {
        // LC_ALL and LC_MESSAGES outrank LANG, and gettext's LANGUAGE outranks them for the choice
        // of catalog. One of them inherited from the caller's shell would override the language
        // under test.
        std::string env = "env -u LC_ALL -u LC_MESSAGES -u LC_CTYPE -u LANGUAGE -u LANG";
        // The assignment has to follow the -u options: env drops the inherited LANG first and then
        // sets the new one, as in `env ... -u LANG LANG=es_CO.UTF-8`.
        if (!lang.empty()) env += " LANG=" + lang;
        return srfs::testcli::runProgram(dir, args, dir, {env, {}}, exe);
    }

    fs::path dir;
};

// One command line with the status and the standard error it must give. The status is the same in
// both languages. The texts are compared for equality, final newline included, so an extra warning
// fails a case, and a new command has to be added to both texts of the 'rum' row.
struct Case {
    const char* args;
    int status;
    const char* english;
    const char* spanish;
};

// Messages of the program and of its command-line parser, whole.
const Case kCases[] = {
    {"rum", 2,
     "srfs1: 'rum' is not a srfs1 command; the commands are init, company, demo, validate, run, apply, serve, runs, "
     "show, "
     "undo, trace, import, "
     "imports, export, params and explain.\n",
     "srfs1: 'rum' no es un comando de srfs1; los comandos son init, company, demo, validate, run, apply, serve, "
     "runs, show, "
     "undo, trace, import, "
     "imports, export, params y explain.\n"},
    {"init", 2, "srfs1: DB is required. See `srfs1 init --help`.\n", "srfs1: falta BD. Vea `srfs1 init --help`.\n"},
    {"", 2, "srfs1: a command is required. See `srfs1 --help`.\n", "srfs1: falta el comando. Vea `srfs1 --help`.\n"},
    {"run x.db --to", 2, "srfs1: --to needs a value after it. See `srfs1 run --help`.\n",
     "srfs1: --to necesita un valor a continuación. Vea `srfs1 run --help`.\n"},
    {"demo x.db --months 0", 2, "srfs1: --months: 0 is not a whole number from 1 to 120. See `srfs1 demo --help`.\n",
     "srfs1: --months: 0 no es un número entero de 1 a 120. Vea `srfs1 demo --help`.\n"},
    {"trace x.db --tail many", 2, "srfs1: --tail must be a whole number, not 'many'. See `srfs1 trace --help`.\n",
     "srfs1: --tail debe ser un número entero, no 'many'. Vea `srfs1 trace --help`.\n"},
    {"init a.db b.db", 2, "srfs1: unexpected arguments: b.db. See `srfs1 init --help`.\n",
     "srfs1: argumentos que sobran: b.db. Vea `srfs1 init --help`.\n"},
    {"demo x.db --bogus", 2, "srfs1: --bogus is not an option of 'srfs1 demo'. See `srfs1 demo --help`.\n",
     "srfs1: --bogus no es una opción de 'srfs1 demo'. Vea `srfs1 demo --help`.\n"},
    {"params", 2, "srfs1: params needs the database file (or --markdown).\n",
     "srfs1: params necesita el archivo de base de datos (o --markdown).\n"},
};

}  // namespace

// Runs every case five times, four settings that must give English and one that must give Spanish:
// 45 program starts for the nine cases. The checks are non-fatal, so one wrong message does not
// hide the others.
TEST_F(Language, ErrorsReadInTheLanguageOfTheLocale) {
    for (const Case& c : kCases) {
        for (const char* lang : {"", "C", "C.UTF-8", "en_US.UTF-8"}) {
            const Result r = run(lang, c.args);
            EXPECT_EQ(r.status, c.status) << c.args << " LANG=" << lang;
            EXPECT_EQ(r.err, c.english) << c.args << " LANG=" << lang;
        }
        const Result r = run("es_CO.UTF-8", c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(r.err, c.spanish) << c.args;
    }
}

// Looks for fragments rather than the whole help, so other options can be added to `demo` without
// touching this test. The spacing inside a fragment counts: "  --months NUMBER:1 to 120" is 26
// characters plus 4 blanks, the Spanish "  --months ENTERO:1 a 120" is 25 plus 5, and both
// descriptions start after column 30.
TEST_F(Language, HelpOfACommandInSpanish) {
    const Result en = run("en_US.UTF-8", "demo --help");
    const Result es = run("es_CO.UTF-8", "demo --help");
    ASSERT_EQ(en.status, 0);
    ASSERT_EQ(es.status, 0);
    for (const char* text : {"Fill a database with a demo company (creating it when needed)\n",
                             "Usage: ", " demo [OPTIONS] DB\n", "\nPositionals:\n  DB TEXT REQUIRED ", "\nOptions:\n",
                             "  -h,--help                   Print this help message and exit\n",
                             "  --months NUMBER:1 to 120    Months of payroll history of the synthetic company\n"})
        EXPECT_NE(en.out.find(text), std::string::npos) << text << "\n" << en.out;
    for (const char* text : {"Llena una base de datos con una empresa de demostración (la crea si hace falta)\n",
                             "Uso: ", " demo [OPCIONES] BD\n", "\nArgumentos:\n  BD TEXTO OBLIGATORIO ",
                             "\nOpciones:\n", "  -h,--help                   Muestra esta ayuda y termina\n",
                             "  --months ENTERO:1 a 120     Meses de historia de nómina de la empresa sintética\n"})
        EXPECT_NE(es.out.find(text), std::string::npos) << text << "\n" << es.out;
}

// A run and an import tell the clerk what they did in the locale's language;
// the text file and the trace rows of the calculation read the same in both.
TEST_F(Language, RunAndImportSpeakTheLocaleButTheirFilesDoNot) {
    ASSERT_EQ(run("", "demo demo.db").status, 0);
    // The dry run leaves EMP and EMV alone, so the second run starts from the same data as the
    // first and their outputs can be compared.
    const std::string runArgs = "run demo.db --web --dry-run --from 2016-01-01 --to 2016-06-30";
    const Result en = run("en_US.UTF-8", runArgs);
    // Read before the Spanish run, which writes a file of the same name in the same folder.
    const std::string enText = readFile(dir / "SRFS1.txt");
    const Result es = run("es_CO.UTF-8", runArgs);
    // The counts add up: 14 processed, 5 skipped and 0 failed make the 19 selected, and all 14
    // processed are "not written" because of --dry-run.
    EXPECT_NE(en.err.find("employees selected 19, processed 14, written back 0, unchanged 0, not written 14, "
                          "skipped 5, failed 0; dry run: nothing written to EMP or EMV\n"),
              std::string::npos)
        << en.err;
    EXPECT_NE(es.err.find("empleados seleccionados 19, procesados 14, grabados 0, sin cambios 0, no grabados 14, "
                          "omitidos 5, fallidos 0; simulación: no se grabó nada en EMP ni en EMV\n"),
              std::string::npos)
        << es.err;
    EXPECT_NE(en.err.find("srfs1: text file: "), std::string::npos) << en.err;
    EXPECT_NE(es.err.find("srfs1: archivo plano: "), std::string::npos) << es.err;
    EXPECT_EQ(en.status, es.status);
    ASSERT_FALSE(enText.empty());
    EXPECT_EQ(readFile(dir / "SRFS1.txt"), enText);
    // The two runs' trace rows, without the clock and the run ids they carry.
    const Result trace = run("", "trace demo.db");
    ASSERT_EQ(trace.status, 0);
    std::vector<std::string> rows;
    std::istringstream in(trace.out);
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    // The rows are paired by halves, one half for each run, so an odd count would make the pairing
    // below meaningless. With 40 rows, row 0 is compared with row 20.
    ASSERT_EQ(rows.size() % 2, 0u);
    // Turns every digit into 0, so "2016-01-31" becomes "0000-00-00" while words, punctuation and
    // the number of digits still have to agree. Figures lose their digits too; the comparison of
    // the two text files above is the one that checks those.
    auto plain = [](std::string l) {
        for (char& c : l)
            if (c >= '0' && c <= '9') c = '0';
        return l;
    };
    for (std::size_t i = 0; i < rows.size() / 2; ++i)
        EXPECT_EQ(plain(rows[i]), plain(rows[i + rows.size() / 2])) << i;

    std::ofstream(dir / "bad.csv") << "EMPLEADO;NUMERO;VALOR\n1001;3;abc\n";
    const Result badEn = run("en_US.UTF-8", "import demo.db VTR bad.csv");
    const Result badEs = run("es_CO.UTF-8", "import demo.db VTR bad.csv");
    EXPECT_EQ(badEn.status, 2);
    EXPECT_EQ(badEs.status, 2);
    EXPECT_NE(badEn.err.find("line 2, column VALOR: not a number 'abc' (use a decimal comma; at most"),
              std::string::npos)
        << badEn.err;
    EXPECT_NE(badEs.err.find("línea 2, columna VALOR: 'abc' no es un número (use coma decimal; como máximo"),
              std::string::npos)
        << badEs.err;
    EXPECT_NE(badEs.err.find("tiene 1 dato errado; no se cargó nada en VTR"), std::string::npos) << badEs.err;
    // The value has both a grouping dot and a decimal comma, and the import has to accept it as a
    // number.
    std::ofstream(dir / "good.csv") << "EMPLEADO;NUMERO;VALOR\n1001;3;1.234,50\n";
    const Result goodEs = run("es_CO.UTF-8", "import demo.db VTR good.csv");
    EXPECT_EQ(goodEs.status, 0) << goodEs.err;
    EXPECT_NE(goodEs.err.find("srfs1: se cargó 1 fila en VTR\n"), std::string::npos) << goodEs.err;
    EXPECT_NE(goodEs.err.find("tiene los campos separados por ';'"), std::string::npos) << goodEs.err;

    // An output that cannot be made: the system's reason in the same language.
    EXPECT_EQ(
        run("en_US.UTF-8", "export demo.db EMP nofolder/x.csv").err,
        "srfs1: The export file nofolder/x.csv could not be created (No such file or directory): check the disk "
        "and run again.\n");
    // The reason in parentheses is the C library's own text, so this exact match also depends on
    // its Spanish messages being installed.
    EXPECT_EQ(
        run("es_CO.UTF-8", "export demo.db EMP nofolder/x.csv").err,
        "srfs1: No se pudo crear el archivo de exportación nofolder/x.csv (No existe el fichero o el directorio): "
        "revise el disco y ejecute de nuevo.\n");
}

// What apply says of each employee whose figures differ from the review
// reads in the locale's language, and so does the fate it names.
TEST_F(Language, ApplyNamesWhoDiffersInTheLanguageOfTheLocale) {
    ASSERT_EQ(run("", "demo demo.db").status, 0);
    ASSERT_EQ(run("", "run demo.db --web --dry-run --from 2016-01-01 --to 2016-06-30").status, 0);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "demo.db").c_str(), &db), SQLITE_OK);
    // Changes the data between the review and its apply: 1002 gets another prior percentage and
    // 1003 gets a state that takes him out of the selection. Each must be named with his own
    // reason.
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE EMP SET PORC_RFTE = 33.3 WHERE EMPLEADO = '1002'; "
                           "UPDATE EMP SET ESTADO = 'R' WHERE EMPLEADO = '1003'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::string dry;
    // The dry run's record is the only one expected here, and the callback would keep the last ID
    // if there were more. A lambda without captures converts to the C function pointer SQLite
    // takes, so the string travels through the void pointer.
    sqlite3_exec(
        db, "SELECT ID FROM SRFS_RUN",
        [](void* to, int, char** values, char**) {
            *static_cast<std::string*>(to) = values[0];
            // Any other value would make sqlite3_exec abort the query.
            return 0;
        },
        &dry, nullptr);
    sqlite3_close(db);
    // The query's result code is not looked at, so this check stands in for it; without an ID,
    // `apply` would be run with its argument missing.
    ASSERT_FALSE(dry.empty());
    const Result en = run("en_US.UTF-8", "apply demo.db " + dry);
    // Applies the same run a second time, so the first, refused apply has to leave the record and
    // both employees as they were for the same differences to be found again.
    const Result es = run("es_CO.UTF-8", "apply demo.db " + dry);
    EXPECT_EQ(en.status, 1);
    EXPECT_NE(en.err.find("1002 MARTINEZ OSPINA JUAN DAVID: percentage before the run 0.00 (procedure 2) in the "
                          "review, now 33.30 (2)\n"),
              std::string::npos)
        << en.err;
    EXPECT_NE(en.err.find("1003 CASTRO VILLEGAS LUISA FERNANDA: no longer selected\n"), std::string::npos) << en.err;
    EXPECT_EQ(es.status, 1);
    EXPECT_NE(es.err.find("1002 MARTINEZ OSPINA JUAN DAVID: porcentaje previo 0,00 (procedimiento 2) en la "
                          "revisión, ahora 33,30 (2)\n"),
              std::string::npos)
        << es.err;
    EXPECT_NE(es.err.find("1003 CASTRO VILLEGAS LUISA FERNANDA: ya no es seleccionado\n"), std::string::npos)
        << es.err;
}

// Installed under a prefix, the program finds its catalogs in share/locale;
// the Spanish manual page is where `man -L es srfs1` looks, with the
// project's version, and the Spanish guide beside the English one.
TEST_F(Language, InstalledProgramFindsItsCatalogs) {
    // `cmake --install` takes the top of a build tree, so this relies on the program being built
    // directly in it.
    const fs::path build = fs::path(SRFS1_EXE).parent_path();
    const fs::path prefix = dir / "prefix";
    const std::string install = quote(SRFS_CMAKE) + " --install " + quote(build.string()) + " --prefix " +
                                quote(prefix.string()) + " >" + quote((dir / "install.log").string()) + " 2>&1";
    // The log is read only when the install fails, to become part of the failure message.
    ASSERT_EQ(std::system(install.c_str()), 0) << readFile(dir / "install.log");
    // This is gettext's layout. The catalog is filed under "es", and gettext falls back to it from
    // es_CO when there is none for the country.
    EXPECT_TRUE(fs::exists(prefix / "share/locale/es/LC_MESSAGES/srfs1.mo"));
    const std::string manEs = readFile(prefix / "share/man/es/man1/srfs1.1");
    EXPECT_NE(manEs.find(".SH NOMBRE\n"), std::string::npos);
    EXPECT_NE(manEs.find(std::string("\"srfs1 ") + SRFS_PROJECT_VERSION + "\""), std::string::npos);
    EXPECT_TRUE(fs::exists(prefix / "share/doc/srfs1/es/guia-del-usuario.md"));
    const std::string exe = (prefix / "bin/srfs1").string();
    // The Spanish answer shows that the installed program found a catalog; the English one below
    // would read the same without any.
    EXPECT_EQ(run("es_CO.UTF-8", "init", exe).err, "srfs1: falta BD. Vea `srfs1 init --help`.\n");
    EXPECT_EQ(run("en_US.UTF-8", "init", exe).err, "srfs1: DB is required. See `srfs1 init --help`.\n");
}
