// `srfs1 serve DB`: a small web server over the run record where the clerk
// reviews a semester's new percentages before they count: the company, a new
// run with its live progress, the results of a run (sortable, filterable,
// with totals and charts), each employee's derivation and trace lines, the
// downloads, and the apply and undo buttons. Runs, apply and undo go through
// the same code as the commands, on a database file or on a PostgreSQL
// server alike (a server is named host:port/database, never by its
// connection string).
//
// Safety: only the loopback address unless a certificate and key are given
// (TLS); every request carries the random access token of this server in an
// HttpOnly, SameSite=Strict cookie; every state-changing request is a POST
// with the server's CSRF token; every value written into a page is escaped;
// the Content-Security-Policy allows scripts and styles from this server's
// own files only; requests are bounded in size; the filter takes the same
// checks as on the command line; one run at a time (the run lock).
#include "cli/review/serve.h"

#include "cli/commands.h"
#include "cli/parser_text.h"
#include "cli/review/connections.h"
#include "cli/review/site.h"
#include "host/ui/terminal_system.h"

namespace srfs::cli {

// Each input character is looked at once, so the & of an entity just added is not escaped again:
// R&D becomes R&amp;D. Escaping a result a second time would give R&amp;amp;D, so a value is
// escaped once, where it is put into the HTML. Both kinds of quotes are covered, so the result
// also fits inside a quoted attribute.
std::string htmlEscape(std::string_view s) {
    std::string r;
    r.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            case '\'': r += "&#39;"; break;
            default: r += c;
        }
    }
    return r;
}

namespace review {

// Replaces the connection text of a server database with its short name; for a database file the
// text comes back unchanged. page() passes the whole finished document through here, so an error
// message that quotes the connection is covered as well.
std::string Site::withoutConnection(std::string text) const {
    if (!isServer(db_)) return text;
    const std::string shown = databaseName(db_);
    // Two spellings of the database are looked for, each as written and as htmlEscape leaves it,
    // because page() calls this after the values were escaped. The search goes on behind the
    // inserted name, so a name that contains the searched text cannot make the loop endless. An
    // empty form ends its loop at once.
    for (const std::string& given : {commandArgument(db_), db_})
        for (const std::string& form : {given, htmlEscape(given)})
            for (std::size_t at = text.find(form); !form.empty() && at != std::string::npos;
                 at = text.find(form, at + shown.size()))
                text.replace(at, form.size(), form == given ? shown : htmlEscape(shown));
    return text;
}

// The title is escaped here but the body is inserted as it is, so callers must have escaped each
// value in it. The connection text is taken out last, over the finished document.
std::string Site::page(const std::string& title, const std::string& body) const {
    return withoutConnection(
        "<!DOCTYPE html>\n<html lang=\"es\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
        " - srfs1</title><link rel=\"stylesheet\" href=\"/static/style.css\">"
        "<script src=\"/static/app.js\" defer></script></head><body><header><a href=\"/\">srfs1</a><span>" +
        htmlEscape(o_.company) + "</span><span>" +
        htmlEscape(_("Withholding tax, procedure 2: half-yearly calculation")) + "</span></header><main>" + body +
        "</main></body></html>\n");
}

// Returns an empty string when nothing runs. The job of these pages is tested first because only
// it has a progress page to link to; for a run started elsewhere the banner can only name what the
// record says.
std::string Site::runningBanner() {
    if (busy())
        return "<div class=\"banner\" id=\"running-banner\">" +
               htmlEscape(_("A run is in progress, started from these pages.")) + " <a href=\"/job\">" +
               htmlEscape(_("See its progress")) + "</a></div>";
    // From here on the lock is held by something other than this server's own job. The details
    // come from the newest record marked 'running'; if there is none, or the record cannot be
    // read, who stays empty and the sentence still reads well without it.
    if (!lockTaken()) return {};
    std::string who;
    try {
        Db db = openRecord(db_);
        Stmt s = db.prepare(
            "SELECT ID, KIND, STARTED, coalesce(OS_USER, '') FROM SRFS_RUN WHERE OUTCOME = 'running' "
            "ORDER BY rowid DESC LIMIT 1");
        if (s.step())
            who = s.text(3).empty()
                      ? _f(": {} {}, started {}", kindWords(s.text(1)), s.text(0), s.text(2))
                      : _f(": {} {}, started {} by {}", kindWords(s.text(1)), s.text(0), s.text(2), s.text(3));
    } catch (const std::exception&) {
        // The banner still says that a run holds the company.
    }
    return "<div class=\"banner\" id=\"running-banner\">" +
           htmlEscape(_f("A run of this company is in progress (from another window or the command line){}. Wait "
                         "for it to finish before running, applying or undoing.",
                         who)) +
           "</div>";
}

// Builds the start page from top to bottom: banner, selectable employees, the form that posts to
// startRun, and the latest runs. It reads the database afresh for each request and changes
// nothing.
void Site::company(const httplib::Request&, httplib::Response& res) {
    Db db = Db::openOurs(db_);
    std::string b = runningBanner() + "<h1>" + htmlEscape(o_.company) + "</h1>";
    const long n = selectable(db);
    b += fmt::format("<p class=\"hint\">{} <b id=\"selectable\">{}</b>. {} {}</p>",
                     htmlEscape(_("Employees a run would select (active, on the payroll):")),
                     num(static_cast<double>(n), 0), htmlEscape(_("Database:")), htmlEscape(recordedName(db_)));

    {
        // Who a run without a filter would select, with the values it would replace.
        Stmt e = db.prepare(
            "SELECT EMPLEADO, trim(coalesce(APELLIDOS, '') || ' ' || coalesce(NOMBRES, '')), "
            "PORC_RFTE, coalesce(PROCEDIMTO, '') FROM EMP WHERE EMP.ESTADO = ' ' AND "
            "EMP.IND_P_LIQ <> '0' ORDER BY EMPLEADO LIMIT 2000");
        b += "<details id=\"employees\"><summary>" +
             htmlEscape(_("See the employees (code, name, current percentage and procedure)")) +
             "</summary><table><thead><tr><th>" + htmlEscape(_("Employee")) + "</th><th>" + htmlEscape(_("Name")) +
             "</th><th class=\"num\">" + htmlEscape(_("current %")) + "</th><th>" + htmlEscape(_("Procedure")) +
             "</th></tr></thead><tbody>";
        // An employee without a current percentage gets an empty cell, not 0, so that a missing
        // value can be told from a real zero.
        while (e.step())
            b += "<tr><td>" + htmlEscape(e.text(0)) + "</td><td>" + htmlEscape(e.text(1)) +
                 "</td><td class=\"num\">" + (e.isNull(2) ? std::string() : num(e.real(2), 2)) + "</td><td>" +
                 htmlEscape(e.text(3)) + "</td></tr>";
        b += "</tbody></table>";
        // The 2000 here must stay equal to the LIMIT of the query above; n is the count of all
        // selectable employees, so the hint appears just when the list was cut.
        if (n > 2000) b += "<p class=\"hint\">" + htmlEscape(_f("The first {} are shown.", num(2000, 0))) + "</p>";
        b += "</details>";
    }
    // The names of these fields are the parameters startRun reads. The browser sends dry_run only
    // when the box is ticked, and it is ticked by default, so writing to EMP or EMV takes a
    // deliberate click.
    b += "<h2>" + htmlEscape(_("New run")) + "</h2><form method=\"post\" action=\"/runs\"><fieldset>" + csrfField() +
         "<label><span class=\"l\">" + htmlEscape(_("First day of the period")) +
         "</span><input type=\"date\" name=\"from\" id=\"from\" "
         "value=\"2016-01-01\" required></label>"
         "<label><span class=\"l\">" +
         htmlEscape(_("Last day of the period")) +
         "</span><input type=\"date\" name=\"to\" id=\"to\" "
         "value=\"2016-06-30\" required></label>"
         "<label><span class=\"l\">" +
         htmlEscape(_("Taxable year (UVT)")) +
         "</span><input type=\"text\" name=\"year\" id=\"year\" "
         "placeholder=\"" +
         htmlEscape(_("that of the last day")) +
         "\" maxlength=\"4\"></label>"
         "<label><span class=\"l\">" +
         htmlEscape(_("Filter (SQL condition)")) +
         "</span><input type=\"text\" name=\"filter\" id=\"filter\" "
         "placeholder=\"" +
         htmlEscape(_("e.g. EMP.NOMINA = 'MENS'")) +
         "\" maxlength=\"2000\"></label>"
         "<label><span class=\"l\">" +
         htmlEscape(_("Dry run")) +
         "</span><input type=\"checkbox\" name=\"dry_run\" id=\"dry_run\" "
         "value=\"1\" checked> " +
         htmlEscape(_("write nothing to EMP or EMV (review, then apply)")) +
         "</label>"
         "<p><button type=\"submit\" id=\"start\">" +
         htmlEscape(_("Calculate")) + "</button></p></fieldset></form>";

    b += "<h2>" + htmlEscape(_("Latest runs")) + "</h2><table id=\"runs\"><thead><tr><th>" + htmlEscape(_("Run")) +
         "</th><th>" + htmlEscape(_("Kind")) + "</th><th>" + htmlEscape(_("Start")) +
         "</th>"
         "<th>" +
         htmlEscape(_("Period")) + "</th><th>" + htmlEscape(_("Filter")) + "</th><th>" + htmlEscape(_("User")) +
         "</th><th>" + htmlEscape(_("State")) + "</th><th class=\"num\">" + htmlEscape(_("Employees")) +
         "</th>"
         "<th class=\"num\">" +
         htmlEscape(_("Written")) + "</th><th>" + htmlEscape(_("Note")) + "</th></tr></thead><tbody>";
    // Asked once before the loop, so that all the rows are judged by the same answer.
    const bool lockFree = runLockIsFree(db_);
    Stmt s = db.prepare(
        "SELECT ID FROM SRFS_RUN WHERE KIND NOT IN ('explain', 'explanation', 'report') ORDER BY rowid DESC LIMIT "
        "30");
    long shown = 0;
    while (s.step()) {
        auto r = runInfo(db, s.text(0));
        // A run whose details cannot be had is left out and not counted, so the "No runs" row
        // below depends on rows really shown.
        if (!r) continue;
        ++shown;
        // A record can stay at 'running' when its process ended early. If nobody holds the run
        // lock, such a run cannot be in progress, so it is shown as interrupted; the record itself
        // is not changed.
        const std::string outcome = r->outcome == "running" && lockFree ? "interrupted" : r->outcome;
        b += "<tr><td><a href=\"/runs/" + urlEncode(r->id) + "\">" + htmlEscape(r->id) + "</a></td><td>" +
             htmlEscape(r->dryRun ? _f("{} (dry run)", kindWords(r->kind)) : kindWords(r->kind)) + "</td><td>" +
             htmlEscape(r->started) + "</td><td>" +
             htmlEscape(r->kind == "undo" ? _f("undoes {}", r->undoes) : _f("{} to {}", r->from, r->to)) +
             "</td><td>" + htmlEscape(r->filter) + "</td><td>" + htmlEscape(shownUser(*r)) + "</td><td>" +
             htmlEscape(outcomeWords(outcome)) + "</td><td class=\"num\">" +
             num(static_cast<double>(r->selected), 0) + "</td><td class=\"num\">" +
             num(static_cast<double>(r->written), 0) + "</td><td>" + htmlEscape(reasonWords(r->note)) + "</td></tr>";
    }
    // The colspan is the number of columns in the heading above; change both together.
    if (shown == 0) b += "<tr><td colspan=\"10\">" + htmlEscape(_("No runs recorded yet.")) + "</td></tr>";
    b += "</tbody></table>";
    sendPage(res, 200, _("Company"), b);
}

// Starts work in a thread of its own and returns at once; false means another job is still active
// and nothing was changed. The pages follow the job through job_, whose fields are shared with
// that thread and are guarded by job_.m. The thread uses this Site, which must therefore outlive
// it.
bool Site::startJob(const std::string& kind, long expected, const std::string& reviewed,
                    std::function<void(Job&)> work) {
    std::thread old;
    {
        std::lock_guard<std::mutex> g(job_.m);
        if (job_.active) return false;
        // Assigning to a std::thread that is still joinable ends the program, so the finished
        // worker is moved out here and joined below, outside the lock.
        old = std::move(job_.worker);  // it has ended: active is false
        // Set under the same lock as the test above, so of two requests arriving together only one
        // gets past it.
        job_.active = true;
        job_.kind = kind;
        job_.state = "running";
        job_.runId.clear();
        job_.expected = expected;
        job_.message = kind == "apply" ? _("Checking that the figures did not change") : _("Calculating");
        job_.next.clear();
        job_.differences.clear();
        job_.reviewed = reviewed;
    }
    if (old.joinable()) old.join();
    std::thread t([this, work = std::move(work)] {
        // What the work says is shown on the pages, in their language.
        const SpanishMessages spanish;
        // An exception leaving a thread's function would end the whole server. A std::exception
        // from the work becomes the state "failed" with its sentence instead, which jobPage shows.
        try {
            work(job_);
        } catch (const std::exception& e) {
            // This lock ends with the catch block, before the one below is taken; the mutex is not
            // recursive, so holding both would block the thread forever.
            std::lock_guard<std::mutex> g(job_.m);
            job_.state = "failed";
            job_.message = sentenceOf(e.what());
        }
        std::lock_guard<std::mutex> g(job_.m);
        // Work that ends badly sets its own state, such as "failed"; a state still at "running"
        // means it went through, and only then becomes "done". Because active is cleared under the
        // same lock, readers see the final state and the end of the job together.
        if (job_.state == "running") job_.state = "done";
        job_.active = false;
    });
    std::lock_guard<std::mutex> g(job_.m);
    job_.worker = std::move(t);
    return true;
}

// Makes the PDF with an extra dry run of the same options and returns its path, or an empty string
// when there is none. A failure does not stop the real run that follows: the reason goes into
// note, which startRun appends to its final message.
std::string Site::makeReport(const RunOptions& run, std::string& note, Job& job) {
    RunOptions r = run;
    r.web = false;
    r.destination = "MetaFile";
    r.yes = true;
    r.dryRun = true;
    // The counter gives each report of this server its own name, rep1, rep2 and so on, so a later
    // one does not overwrite an earlier one. The name is joined as plain text, which is why
    // cmdServe makes the output folder end in a slash.
    r.file = o_.output + fmt::format("rep{}", ++reports_);
    r.note = "report for the review pages";
    try {
        // Its employees count as the progress of this first part.
        RunResult x = runOnce(db_, r, {}, "report", false, [&](const std::string& id) {
            // jobStatus counts the employees of the run named here. The real run later puts its
            // own id in place, so the progress starts again from zero for step 2.
            std::lock_guard<std::mutex> g(job.m);
            job.runId = id;
        });
        std::string pdf = x.tmpfile + ".pdf";
        if (fs::exists(pdf)) return pdf;
        note = std::string(" ") + _("No PDF report was made.");
    } catch (const std::exception& e) { note = " " + _f("No PDF report was made: {}", sentenceOf(e.what())); }
    return {};
}

// Moves the report to the name that carries the id of the real run, since it was made under a
// temporary name before that id existed. Without a report or an id there is nothing to do.
void Site::fileReport(const std::string& pdf, const std::string& runId) {
    if (pdf.empty() || runId.empty()) return;
    std::error_code ec;
    // With the error code the rename does not throw, so a failed move does not turn a finished run
    // into a failed job.
    fs::rename(pdf, fs::path(o_.output) / ("SRFS1-" + runId + ".pdf"), ec);
}

// Checks the form from the cheapest test to the dearest, then hands the run to startJob and sends
// the browser to the progress page. Nothing is started unless the security code, dates, year and
// filter have all passed.
void Site::startRun(const httplib::Request& req, httplib::Response& res) {
    if (!csrfOk(req))
        return sendError(res, 403, _("Request refused"),
                         _("The request does not carry this page's security code; go back to the company's page "
                           "and send the form from there."));
    RunOptions o;
    o.from = req.get_param_value("from");
    o.to = req.get_param_value("to");
    o.year = req.get_param_value("year");
    o.filter = req.get_param_value("filter");
    // A checkbox that is not ticked is absent from the request, so its presence is what counts,
    // not its value.
    o.dryRun = req.has_param("dry_run");
    if (!isIsoDate(o.from) || !isIsoDate(o.to))
        return sendError(res, 400, _("Invalid period"),
                         _("The period must be given as two real dates YYYY-MM-DD (first and last day); correct "
                           "the dates and calculate again."));
    // Comparing as text is right because both were just checked as YYYY-MM-DD, where text order is
    // date order: "2016-01-01" sorts before "2016-06-30". Equal dates pass, a period of one day.
    if (o.from > o.to)
        return sendError(res, 400, _("Invalid period"),
                         _("The first day of the period is after the last; correct the dates and calculate again."));
    // "2016" and an empty year pass; "16" fails on its length and "20a6" on its characters.
    if (!o.year.empty() && (o.year.size() != 4 || o.year.find_first_not_of("0123456789") != std::string::npos))
        return sendError(res, 400, _("Invalid year"),
                         _("The taxable year must have four digits (or stay empty to take that of the last day)."));
    // Only a UsageError is answered here as a bad filter. Any other exception, such as a database
    // that cannot be opened, goes on to the exception handler set in routes() and becomes a 500
    // page.
    try {
        Db db = Db::openOurs(db_);
        checkFilter(db, o.filter);  // the command line's own check
    } catch (const UsageError& e) {
        return sendError(res, 400, _("Filter refused"), e.what());  // the check says what and where
    }
    // These two tests give an early, clear refusal, but the answer can change before the job
    // starts. startJob therefore tests again under its lock, and its result is handled below.
    if (busy()) return refuseBusy(res);
    if (lockTaken()) return refuseLockTaken(res);
    o.web = true;
    o.user = "web";
    o.company = o_.company;
    o.pathbase = o_.output;
    o.conceptCode = o_.conceptCode;
    o.lockTimeout = kLockWait;
    o.yes = true;
    // Becomes the maximum of the progress bar and the total in the status message.
    const long expected = selectableWith(db_, o.filter);
    // The options are captured by value because this handler returns, and its o is gone, long
    // before the work ends.
    const bool started = startJob("run", expected, "", [this, o](Job& job) {
        std::string reportNote;
        setMessage(job, _("Step 1 of 2, the report"));
        const std::string pdf = makeReport(o, reportNote, job);
        setMessage(job, _("Step 2 of 2, the run"));
        RunResult r = runOnce(db_, o, {}, "run", false, [&](const std::string& id) {
            std::lock_guard<std::mutex> g(job.m);
            job.runId = id;
        });
        std::lock_guard<std::mutex> g(job.m);
        const auto& s = r.summary;
        // Set before the outcome is judged, so a failed run also gets its link to the results and
        // trace on the job page.
        job.next = "/runs/" + urlEncode(r.runId);
        // runOnce can return normally although something went wrong, so each of its fault marks is
        // looked at. The message tells checks that calculated nobody apart from the rest, and
        // otherwise quotes the first output fault or, without one, the general fault.
        if (r.recordFailed || s.selectionFailed || s.checksFailed || !r.fault.empty() || !s.outputFaults.empty()) {
            job.state = "failed";
            job.message = s.checksFailed
                              ? std::string(_("The run stopped at its checks (period dates or UVT value) and "
                                              "calculated nobody; see the trace."))
                              : _f("The run did not finish or an output could not be written in full ({}); see the "
                                   "trace.",
                                   s.outputFaults.empty() ? r.fault : s.outputFaults.front());
        } else {
            // The state is left at "running" on purpose; startJob turns it into "done" after the
            // work returns.
            job.message = _f("Done: {}", fateCounts(db_, r.runId)) + reportNote;
            fileReport(pdf, r.runId);
        }
    });
    if (!started) return refuseBusy(res);
    // Status 303 makes the browser fetch /job with a GET, so reloading the progress page does not
    // send the form again.
    res.status = 303;
    res.set_header("Location", "/job");
}

// Shows the one job this server remembers, in the layout of its state: running, refused with the
// differences found, or ended. The lock is held while the page is built, so its parts belong to
// the same moment.
void Site::jobPage(const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> g(job_.m);
    // The state is empty until the first job starts, so there is nothing to show and the browser
    // goes to the company's page.
    if (job_.state.empty()) {
        res.status = 303;
        res.set_header("Location", "/");
        return;
    }
    std::string b = "<h1>" + htmlEscape(job_.kind == "apply" ? _("Applying the dry run") : _("Run")) + "</h1>";
    if (job_.state == "running") {
        // A progress element needs a maximum above zero, so a run that selects nobody gets 1 in
        // place of 0.
        b += "<div id=\"job-running\" class=\"box\"><p><progress id=\"job-bar\" max=\"" +
             std::to_string(std::max(1L, job_.expected)) + "\" value=\"0\"></progress></p><p id=\"job-text\">" +
             htmlEscape(job_.message) + "</p><p class=\"hint\">" +
             htmlEscape(_("The page refreshes itself; when the work ends it shows the results.")) + "</p></div>";
    } else if (job_.state == "refused") {
        b += "<div class=\"error\" id=\"job-refused\">" + htmlEscape(job_.message) + "</div>";
        b += "<table id=\"differences\"><thead><tr><th>" + htmlEscape(_("Employee")) + "</th><th>" +
             htmlEscape(_("Name")) + "</th><th>" + htmlEscape(_("What changed")) +
             "</th></tr></thead>"
             "<tbody>";
        for (const auto& d : job_.differences)
            b += "<tr><td>" + htmlEscape(d.employee) + "</td><td>" + htmlEscape(d.name) + "</td><td>" +
                 htmlEscape(d.que) + "</td></tr>";
        // Leads back to the dry run that startJob was given as reviewed.
        b += "</tbody></table><p><a href=\"/runs/" + urlEncode(job_.reviewed) + "\">" +
             htmlEscape(_("Back to the dry run reviewed")) + "</a> · <a href=\"/\">" +
             htmlEscape(_("Make a new dry run")) + "</a></p>";
    } else {
        b += std::string("<div class=\"") + (job_.state == "failed" ? "error" : "ok") + "\" id=\"job-text\">" +
             htmlEscape(job_.message) + "</div>";
        if (!job_.next.empty())
            b += "<p><a id=\"job-next\" href=\"" + htmlEscape(job_.next) + "\">" + htmlEscape(_("See the results")) +
                 "</a></p>";
        b += "<p><a href=\"/\">" + htmlEscape(_("Back to the company")) + "</a></p>";
    }
    sendPage(res, 200, _("Run"), b);
}

// The JSON counterpart of jobPage. The job's fields are copied under the lock and the database is
// read after it is released, so a slow count does not hold up the worker.
void Site::jobStatus(const httplib::Request&, httplib::Response& res) {
    nlohmann::json j;
    std::string run;
    {
        std::lock_guard<std::mutex> g(job_.m);
        j["state"] = job_.state;
        j["message"] = job_.message;
        j["expected"] = job_.expected;
        j["run"] = job_.runId;
        // Filled only when the job is done; for a failed one the link to the results stands on the
        // job page alone.
        j["next"] = job_.state == "done" ? job_.next : std::string();
        run = job_.runId;
    }
    long done = 0;
    if (!run.empty()) {
        Db db = openRecord(db_);
        // Progress is the number of employees recorded so far for the run now named in the job,
        // which is first the report and then the real run.
        Stmt s = db.prepare("SELECT count(*) FROM SRFS_RUN_EMP WHERE RUN = ?");
        s.bind(1, run);
        if (s.step()) done = static_cast<long>(s.whole(0));
    }
    j["done"] = done;
    // Before a run id is known the plain message stays. Afterwards 120 recorded of 400 expected
    // adds "120 of 400 employees" to the name of the step.
    if (j["state"] == "running" && !run.empty())
        j["message"] = _f("{}: {} of {} employees", j["message"].get<std::string>(),
                          num(static_cast<double>(done), 0), num(static_cast<double>(j["expected"].get<long>()), 0));
    // This answer does not go through page(), so the connection text has to be taken out here.
    j["message"] = withoutConnection(j["message"].get<std::string>());
    // By default dump throws on bytes that are not valid UTF-8, which a message could contain;
    // with this setting they are replaced and the status still arrives.
    res.set_content(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

// The histogram of new - old, one bar per interval of the change.
void Site::routes(httplib::Server& svr) {
    // A larger body is refused by the library with status 413, which the error handler below turns
    // into a readable page.
    svr.set_payload_max_length(kMaxRequestBody);
    // A client that sends nothing, or a request slower than a browser ever
    // is, gives its connection up; a kept-alive connection left idle too.
    svr.set_read_timeout(kReadTimeoutSeconds, 0);
    svr.set_write_timeout(10, 0);
    svr.set_keep_alive_timeout(kKeepAliveSeconds);
    svr.set_keep_alive_max_count(100);
    // The server takes ownership of the object returned here and deletes it when listening ends.
    svr.new_task_queue = [] { return new ConnectionThreads(kMostConnections); };

    // Every answer: no inline or outside script, no framing, nothing cached
    // or sent on as referrer.
    svr.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src "
                       "'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        // Sent only under TLS, as browsers ignore this header over plain HTTP. The age is one
        // year: 365 × 86400 = 31536000 seconds.
        if (tls_) res.set_header("Strict-Transport-Security", "max-age=31536000");
    });
    // The access token: the link printed at start sets the cookie; every
    // other request must carry it.
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // The pages are Spanish whatever the server's locale: the threads
        // that serve them take the Spanish catalog for good.
        thread_local const SpanishMessages spanish;
        // Only the start address accepts the token as a parameter. A right token is answered with
        // the cookie and a redirect to the bare "/", so the page that opens no longer has the
        // token in its address.
        if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
            if (!sameSecret(req.get_param_value("token"), token_)) {
                sendError(res, 403, _("Access denied"),
                          _("The access link is not this server's; open the link that 'srfs1 serve' showed when it "
                            "started."));
                return httplib::Server::HandlerResponse::Handled;
            }
            // Secure is added only with TLS, because a browser may withhold such a cookie over
            // plain HTTP and the user would be locked out. No lifetime is given, so the cookie
            // ends with the browser session.
            res.set_header("Set-Cookie", std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict" +
                                             (tls_ ? "; Secure" : ""));
            res.status = 303;
            res.set_header("Location", "/");
            return httplib::Server::HandlerResponse::Handled;
        }
        // This runs before any route is chosen, so the style sheet, the script and unknown paths
        // need the cookie too. Returning Handled keeps the request from reaching a route.
        if (!authorised(req)) {
            sendError(res, 403, _("Access denied"),
                      _("There is no access to this server yet; open the link that 'srfs1 serve' showed when it "
                        "started."));
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_exception_handler([this](const httplib::Request&, httplib::Response& res, const std::exception_ptr& ep) {
        // This text stays when something other than a std::exception was thrown, since that offers
        // no message to read.
        std::string what = _("unknown error");
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) { what = e.what(); } catch (...) {
        }
        sendError(res, 500, _("Error"), _f("The page could not be made: {}", sentenceOf(what)));
    });
    svr.set_error_handler([this](const httplib::Request&, httplib::Response& res) {
        // The library also calls this handler for error answers the pages made themselves; one
        // that already has a body keeps it.
        if (!res.body.empty()) return;
        if (res.status == 413)
            return sendError(res, 413, _("Request too large"), _("The request is too large for this page."));
        if (res.status == 404) return sendError(res, 404, _("Unknown page"), _("This page does not exist."));
    });

    svr.Get("/static/style.css", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kWebStyle, "text/css; charset=utf-8");
    });
    svr.Get("/static/app.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kWebScript, "text/javascript; charset=utf-8");
    });
    // Browsers ask for an icon; there is none.
    svr.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    svr.Get("/", [this](const httplib::Request& q, httplib::Response& s) { company(q, s); });
    svr.Post("/runs", [this](const httplib::Request& q, httplib::Response& s) { startRun(q, s); });
    svr.Get("/job", [this](const httplib::Request& q, httplib::Response& s) { jobPage(q, s); });
    svr.Get("/job/status", [this](const httplib::Request& q, httplib::Response& s) { jobStatus(q, s); });
    // The id may hold only letters, digits, "_" and "-", so a path with a dot or a further slash
    // in that place does not match. The pattern must fit the whole path, which keeps this route
    // from catching the longer ones below.
    svr.Get(R"(/runs/([0-9A-Za-z_-]+))",
            [this](const httplib::Request& q, httplib::Response& s) { results(q, s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/employee)",
            [this](const httplib::Request& q, httplib::Response& s) { employee(q, s, q.matches[1]); });
    // The three routes that start something, explain, apply and undo, are POST like /runs; the GET
    // routes beside them serve pages and downloads.
    svr.Post(R"(/runs/([0-9A-Za-z_-]+)/explain)",
             [this](const httplib::Request& q, httplib::Response& s) { explainEmployee(q, s, q.matches[1]); });
    svr.Post(R"(/runs/([0-9A-Za-z_-]+)/apply)",
             [this](const httplib::Request& q, httplib::Response& s) { apply(q, s, q.matches[1]); });
    svr.Post(R"(/runs/([0-9A-Za-z_-]+)/undo)",
             [this](const httplib::Request& q, httplib::Response& s) { undo(q, s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/text-file)",
            [this](const httplib::Request& q, httplib::Response& s) { textFile(s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/trace)",
            [this](const httplib::Request& q, httplib::Response& s) { trace(s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/rows)",
            [this](const httplib::Request& q, httplib::Response& s) { rows(s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/results\.xlsx)",
            [this](const httplib::Request& q, httplib::Response& s) { workbook(s, q.matches[1]); });
    svr.Get(R"(/runs/([0-9A-Za-z_-]+)/report\.pdf)",
            [this](const httplib::Request& q, httplib::Response& s) { report(s, q.matches[1]); });
}

bool loopback(const std::string& a) { return a == "127.0.0.1" || a == "localhost" || a == "::1"; }

}  // namespace review

using namespace review;

// Checks the options, binds the port, prints the link and then blocks in the server until a signal
// or a failure. Bad options throw UsageError before anything listens. Returns 0 after an orderly
// stop and 1 when listening failed.
int cmdServe(const std::string& dbPath, const ServeOptions& given) {
    ServeOptions o = given;
    {
        Db db = Db::openOurs(dbPath);  // a clear sentence for a missing or foreign file
        o.company = o.company.empty() ? companyName(db) : checkedCompanyName(o.company);
    }
    // Either option alone asks for TLS, so that a forgotten second one is reported and does not
    // lead to plain HTTP.
    const bool tls = !o.cert.empty() || !o.key.empty();
    if (tls && (o.cert.empty() || o.key.empty())) throw UsageError(_("TLS needs both --cert and --key."));
    if (!loopback(o.bind) && !tls)
        throw UsageError(
            _f("srfs1 serve listens on {} only with TLS: give --cert and --key, or leave --bind "
               "at 127.0.0.1 (the pages show personal payroll data).",
               o.bind));
    // The command's own option check has the same range; this one also covers a direct call of
    // cmdServe.
    if (o.port < 0 || o.port > 65535) throw UsageError(_("--port must be between 0 and 65535."));
    // A folder made here goes when the server ends, however it ends (the
    // text files and traces can be had again from the record).
    struct MadeFolder {
        // Stays empty when the user named a folder, so the destructor removes only a folder made
        // here. As made is declared before the server and the Site, it is destroyed after both.
        std::string path;
        ~MadeFolder() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } made;
    if (o.output.empty()) {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal. The folder it makes is open to its owner only.
        char tmpl[] = "/tmp/srfs1-serve-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error(_("No private folder for the runs' files could be made under /tmp."));
        o.output = made.path = tmpl;
    }
    std::error_code ec;
    if (!fs::is_directory(o.output, ec)) throw UsageError(_f("The output folder {} does not exist.", o.output));
    // An absolute path keeps its meaning if the working directory changes, and the closing slash
    // lets makeReport append a file name directly.
    o.output = fs::absolute(o.output).string();
    if (o.output.back() != '/') o.output += '/';

    std::unique_ptr<httplib::Server> svr;
    if (tls) {
        auto s = std::make_unique<httplib::SSLServer>(o.cert.c_str(), o.key.c_str());
        // The constructor does not throw for an unusable certificate or key; it leaves the server
        // invalid, so this must be asked before listening.
        if (!s->is_valid())
            throw UsageError(
                _f("The certificate {} or the key {} cannot be used; give a PEM certificate and "
                   "its private key.",
                   o.cert, o.key));
        svr = std::move(s);
    } else {
        svr = std::make_unique<httplib::Server>();
    }
    // The runs of the pages never ask or draw at the server's terminal: their
    // dialogs take their defaults without a word.
    host::setTerminalQuiet(true);
    // With /dev/null as standard input, anything that still reads there gets the end of the file
    // at once and does not wait.
    if (int fd = ::open("/dev/null", O_RDONLY); fd >= 0) {
        ::dup2(fd, STDIN_FILENO);
        // If standard input was closed at the start, open may itself return descriptor 0; closing
        // it then would undo the replacement.
        if (fd != STDIN_FILENO) ::close(fd);
    }
    // The two random values are separate secrets, one for access and one for the forms. The
    // handlers set by routes() keep a pointer to this Site, so it must live until listening has
    // ended.
    Site site(dbPath, o, randomToken(), randomToken(), tls);
    site.routes(*svr);

    // With port 0 the system picks a free one and its number is returned; otherwise the given port
    // is kept if binding worked, and -1 marks failure. Binding comes before the link is printed,
    // so the link carries the real port.
    const int port = o.port == 0 ? svr->bind_to_any_port(o.bind) : (svr->bind_to_port(o.bind, o.port) ? o.port : -1);
    if (port < 0)
        throw std::runtime_error(
            _f("srfs1 serve cannot listen on {} port {}; choose another --port (0 takes "
               "any free one).",
               o.bind, o.port));

    // Ctrl-C or a TERM signal stops the server after the run in progress.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // Blocked before the stopper and the server's threads are created, because new threads inherit
    // the mask. The signal then stays pending until sigtimedwait takes it, and does not end the
    // process in the middle of a run.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    std::atomic<bool> listening{true};
    std::thread stopper([&] {
        const timespec tick{0, 200000000L};  // 0.2 s
        while (listening) {
            // Gives the signal's number, or -1 when the 0.2 s pass without one. The short wait
            // lets the loop notice that listening ended without a signal.
            if (sigtimedwait(&sigs, nullptr, &tick) > 0) {
                svr->stop();
                return;
            }
        }
    });
    // An IPv6 address needs brackets in a link, or its colons would run into the port: "::1" gives
    // "[::1]".
    const std::string host = o.bind.find(':') != std::string::npos ? "[" + o.bind + "]" : o.bind;
    const std::string link = fmt::format("{}://{}:{}/?token={}", tls ? "https" : "http", host, port, site.token());
    // A server is named as host:port/database, never by its connection string.
    const std::string serving = fmt::format(fmt::runtime(_("srfs1: serving {} on {}://{}:{}/ (Ctrl-C stops)")),
                                            databaseName(dbPath), tls ? "https" : "http", host, port);
    if (o.printUrl) {
        // Scripts read the link alone on standard output, in every language.
        std::fprintf(stderr, "%s\n", serving.c_str());
        std::printf("%s\n", link.c_str());
    } else {
        std::printf("%s\n%s\n", serving.c_str(), _f("srfs1: open this link: {}", link).c_str());
    }
    // Standard output to a pipe is buffered and the next call blocks, so without this a script
    // would wait for the link in vain.
    std::fflush(stdout);
    const bool ok = svr->listen_after_bind();
    // Cleared before the join; if the server ended by itself, the stopper would otherwise keep
    // waiting for a signal and the join would not return.
    listening = false;
    stopper.join();
    // Called once listening is over, so no new request can start a job while the last one is being
    // finished. It also comes before the folder for the runs' files is removed.
    site.finish();
    std::fprintf(stderr, "%s", _("srfs1: server stopped.\n"));
    return ok ? 0 : 1;
}

Command addServeCommand(CLI::App& app) {
    struct Args {
        std::string db;
        ServeOptions options;
    };
    // The parser keeps references to these fields and fills them after this function has returned.
    // The returned action holds the shared pointer, which keeps them alive until cmdServe has used
    // them.
    auto a = std::make_shared<Args>();
    ServeOptions& serve = a->options;
    auto* cmd = app.add_subcommand("serve", _("Serve the review pages of the runs to a browser (prints the link "
                                              "to open)"));
    addDatabaseArgument(*cmd, a->db)->required();
    cmd->add_option("--bind", serve.bind,
                    _("Address to listen on (default 127.0.0.1; another one needs --cert "
                      "and --key)"));
    cmd->add_option("--port", serve.port, _("Port to listen on (default 8480; 0 takes any free port)"))
        ->check(wholeRange(0, 65535));
    cmd->add_option("--cert", serve.cert, _("TLS certificate (PEM)"));
    cmd->add_option("--key", serve.key, _("TLS private key (PEM)"));
    cmd->add_option("--company", serve.company, _("Company name for the pages and the report header"));
    cmd->add_option("--output", serve.output,
                    _("Folder of the runs' text files and reports (default: a private folder under /tmp, "
                      "removed at the end)"));
    cmd->add_option("--concept", serve.conceptCode, _("Policy concept (CPT.CONCEPTO); default: the first by code"));
    cmd->add_flag("--print-url", serve.printUrl,
                  _("Print only the link on standard output, the same in every language (for scripts)"));
    return {cmd, [a] { return cmdServe(a->db, a->options); }};
}

}  // namespace srfs::cli
