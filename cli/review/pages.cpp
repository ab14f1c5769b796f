// The review pages of a run: its results with their charts, one employee's
// derivation and trace lines, apply, undo and the downloads.

#include "cli/review/site.h"

namespace srfs::cli::review {

std::string histogram(const std::vector<double>& changes) {
    const int W = 560, H = 240, L = 44, B = 40, T = 24;
    std::string svg = fmt::format(
        "<svg id=\"histogram\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\" "
        "aria-label=\"Histograma del cambio\"><text x=\"{}\" y=\"16\">Empleados por cambio "
        "del porcentaje (nuevo - anterior, puntos)</text>",
        W, H, W, H, L);
    if (changes.empty())
        return svg + fmt::format("<text x=\"{}\" y=\"{}\">Ningún empleado calculado.</text></svg>", L, H / 2);
    double lo = std::floor(*std::min_element(changes.begin(), changes.end()));
    double hi = std::ceil(*std::max_element(changes.begin(), changes.end()));
    if (hi <= lo) hi = lo + 1;
    double width = 1;
    while ((hi - lo) / width > 24) width *= 2;
    const int bins = static_cast<int>(std::ceil((hi - lo) / width));
    std::vector<int> count(bins, 0);
    for (double c : changes) {
        int i = static_cast<int>((c - lo) / width);
        if (i >= bins) i = bins - 1;
        if (i < 0) i = 0;
        ++count[i];
    }
    const int top = *std::max_element(count.begin(), count.end());
    const double bw = static_cast<double>(W - L - 10) / bins;
    const int ph = H - B - T;
    for (int g = 0; g <= top; g += std::max(1, top / 5)) {
        const double y = T + ph - ph * g / static_cast<double>(top);
        svg += fmt::format(
            "<line class=\"grid\" x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\"/><text x=\"{}\" "
            "y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
            L, y, W - 10, y, L - 6, y + 4, g);
    }
    for (int i = 0; i < bins; ++i) {
        const double h = ph * count[i] / static_cast<double>(top);
        const double x = L + i * bw;
        svg += fmt::format(
            "<rect class=\"bar\" x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\"><title>{} "
            "a {}: {} empleados</title></rect>",
            x + 1, T + ph - h, bw - 2, h, lo + i * width, lo + (i + 1) * width, count[i]);
    }
    for (int i = 0; i <= bins; ++i)
        if (bins <= 12 || i % 2 == 0)
            svg += fmt::format("<text x=\"{:.1f}\" y=\"{}\" text-anchor=\"middle\">{}</text>", L + i * bw,
                               T + ph + 16, lo + i * width);
    svg += fmt::format("<line class=\"axis\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", L, T + ph, W - 10, T + ph);
    svg += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">cambio en puntos porcentuales</text></svg>",
                       (L + W) / 2, H - 6);
    return svg;
}

// Old against new percentage, one dot per employee, with the diagonal of no change.
std::string scatter(const std::vector<std::pair<double, double>>& points) {
    const int S = 240, L = 40, B = 36, T = 24, W = S + L + 12, H = S + T + B;
    double top = 5;
    for (const auto& [a, b] : points) top = std::max({top, a, b});
    top = std::ceil(top / 5) * 5;
    std::string svg = fmt::format(
        "<svg id=\"scatter\" width=\"{}\" height=\"{}\" viewBox=\"0 0 {} {}\" role=\"img\" "
        "aria-label=\"Anterior contra nuevo\"><text x=\"{}\" y=\"16\">Porcentaje anterior "
        "(horizontal) y nuevo (vertical)</text>",
        W, H, W, H, 4);
    for (double g = 0; g <= top; g += top / 5) {
        const double x = L + S * g / top, y = T + S - S * g / top;
        svg += fmt::format(
            "<line class=\"grid\" x1=\"{:.1f}\" y1=\"{}\" x2=\"{:.1f}\" y2=\"{}\"/><line class=\"grid\" "
            "x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\"/><text x=\"{:.1f}\" y=\"{}\" "
            "text-anchor=\"middle\">{}</text><text x=\"{}\" y=\"{:.1f}\" text-anchor=\"end\">{}</text>",
            x, T, x, T + S, L, y, L + S, y, x, T + S + 14, g, L - 4, y + 4, g);
    }
    svg += fmt::format("<line class=\"diag\" x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\"/>", L, T + S, L + S, T);
    for (const auto& [a, b] : points)
        svg += fmt::format(
            "<circle class=\"dot\" cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"4\"><title>{:.2f} a {:.2f}</title>"
            "</circle>",
            L + S * a / top, T + S - S * b / top, a, b);
    svg += fmt::format(
        "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">sobre la diagonal: sube; debajo: baja</text></svg>",
        L + S / 2, H - 4);
    return svg;
}

void Site::results(const httplib::Request&, httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    if (!r) return sendError(res, 404, "Cálculo desconocido", "No hay un cálculo con ese código en el registro.");
    const auto rows = empRows(db, id);
    std::string kind = kindWords(r->kind);
    kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
    std::string b =
        "<h1>" + htmlEscape(kind) + (r->dryRun ? " (simulación)" : "") + " " + htmlEscape(r->id) + "</h1>";
    b += "<div class=\"box\" id=\"run-info\">";
    if (r->kind == "undo")
        b += "Deshace el cálculo <a href=\"/runs/" + urlEncode(r->undoes) + "\">" + htmlEscape(r->undoes) + "</a>. ";
    else
        b += "Período " + htmlEscape(r->from) + " a " + htmlEscape(r->to) + ", año " + htmlEscape(r->year) +
             (r->filter.empty() ? std::string(", sin filtro")
                                : ", filtro <code>" + htmlEscape(r->filter) + "</code>") +
             ". ";
    b += "Inicio " + htmlEscape(r->started) + (r->ended.empty() ? "" : ", fin " + htmlEscape(r->ended)) +
         ". Estado: <b id=\"run-outcome\">" + htmlEscape(outcomeWords(r->outcome)) + "</b>. " +
         (r->dryRun ? "Simulación: no se grabó nada en EMP ni EMV."
                    : fmt::format("Empleados grabados: {}.", r->written));
    if (!r->note.empty()) b += "<br>" + htmlEscape(reasonWords(r->note));
    b += "</div><div class=\"actions\">";
    if (r->kind == "run" && r->dryRun && r->outcome == "done")
        b += "<form class=\"inline\" method=\"post\" action=\"/runs/" + urlEncode(id) +
             "/apply\" data-confirm=\"¿Grabar "
             "estos porcentajes en la nómina? Antes se verifica que ninguna cifra haya cambiado.\">" +
             csrfField() + "<button type=\"submit\" id=\"apply\">Aplicar: grabar estos porcentajes</button></form>";
    if (!r->dryRun && r->kind != "undo" && r->written > 0)
        b += "<form class=\"inline\" method=\"post\" action=\"/runs/" + urlEncode(id) +
             "/undo\" data-confirm=\"¿Devolver "
             "a cada empleado los valores que tenía antes de este cálculo?\">" +
             csrfField() +
             "<button type=\"submit\" class=\"danger\" id=\"undo\">Deshacer este cálculo</button></form>";
    {
        Stmt h = db.prepare("SELECT CASE WHEN HEADING IS NULL THEN 0 ELSE 1 END FROM SRFS_RUN WHERE ID = ?");
        h.bind(1, id);
        if (h.step() && h.whole(0))
            b += "<a id=\"dl-text\" href=\"/runs/" + urlEncode(id) + "/text-file\">Archivo de texto</a>";
    }
    b += "<a id=\"dl-trace\" href=\"/runs/" + urlEncode(id) + "/trace\">Traza</a>";
    if (fs::exists(fs::path(o_.output) / ("SRFS1-" + id + ".pdf")))
        b += "<a id=\"dl-report\" href=\"/runs/" + urlEncode(id) + "/report.pdf\">Informe PDF</a>";
    b += "</div>";

    std::vector<double> changes;
    std::vector<std::pair<double, double>> points;
    std::map<std::string, long> fates;
    for (const auto& e : rows) {
        ++fates[e.fate];
        if (e.newPct) {
            changes.push_back(*e.newPct - e.oldPct.value_or(0));
            points.emplace_back(e.oldPct.value_or(0), *e.newPct);
        }
    }
    if (r->kind != "undo") b += "<div class=\"charts\">" + histogram(changes) + scatter(points) + "</div>";
    b += "<p class=\"hint\">";
    for (const auto& [f, n] : fates) b += htmlEscape(fateWords(f)) + ": " + std::to_string(n) + ". ";
    b += "Haga clic en un encabezado para ordenar y en un código para ver la derivación del empleado.</p>";
    b += "<div class=\"filterbar\"><label>Buscar en la tabla: <input type=\"text\" id=\"filter-rows\" "
         "placeholder=\"código, nombre, resultado...\"></label> mostrando <span id=\"shown-count\">" +
         std::to_string(rows.size()) + "</span> de " + std::to_string(rows.size()) + "</div>";
    b += "<table class=\"results\" id=\"results\"><thead><tr><th class=\"sortable\">Empleado</th>"
         "<th class=\"sortable\">Nombre</th><th class=\"sortable num\">% anterior</th><th class=\"sortable num\">% "
         "nuevo"
         "</th><th class=\"sortable num\" id=\"sort-change\">Cambio</th><th class=\"sortable\">Procedimiento</th>"
         "<th class=\"sortable num\">Base gravable</th><th class=\"sortable num\">Base mensual UVT</th>"
         "<th class=\"sortable\">Resultado</th></tr></thead><tbody>";
    double sumOld = 0, sumNew = 0, sumBase = 0;
    for (const auto& e : rows) {
        const auto f = parseFigures(e.figures);
        const bool calc = e.newPct.has_value();
        const double change = calc ? *e.newPct - e.oldPct.value_or(0) : 0;
        auto fig = [&](const char* k) -> std::optional<double> {
            if (!calc) return std::nullopt;
            auto it = f.find(k);
            return it == f.end() ? std::nullopt : std::optional<double>(it->second);
        };
        auto cell = [](std::optional<double> v, int dec) {
            return v ? "<td class=\"num\" data-v=\"" + fmt::format("{}", *v) + "\">" + num(*v, dec) + "</td>"
                     : std::string("<td class=\"num\" data-v=\"\"></td>");
        };
        const std::string cls = !calc ? "" : change > 0.005 ? "up" : change < -0.005 ? "down" : "";
        b += "<tr data-calc=\"" + std::string(calc ? "1" : "0") + "\"" +
             (cls.empty() ? std::string() : " class=\"" + cls + "\"") + "><td><a href=\"/runs/" + urlEncode(id) +
             "/employee?code=" + urlEncode(e.code) + "\">" + htmlEscape(e.code) + "</a></td><td>" +
             htmlEscape(e.name) + "</td>" + cell(e.oldPct, 2) + cell(e.newPct, 2) +
             (calc ? "<td class=\"num change\" data-v=\"" + fmt::format("{:.2f}", change) + "\">" +
                         (change > 0.005 ? "+" : "") + num(change, 2) + "</td>"
                   : std::string("<td class=\"num change\" data-v=\"\"></td>")) +
             "<td>" + htmlEscape(e.oldProc) +
             (e.newProc.empty() ? std::string() : " &rarr; " + htmlEscape(e.newProc)) + "</td>" +
             cell(fig("RPT:BASE_GRAV"), 0) + cell(fig("wBaseTabla$"), 2) + "<td class=\"" + fateClass(e.fate) +
             "\">" + htmlEscape(fateWords(e.fate)) +
             (e.reason.empty() ? "" : ": " + htmlEscape(reasonWords(e.reason))) + "</td></tr>";
        if (calc) {
            sumOld += e.oldPct.value_or(0);
            sumNew += *e.newPct;
            if (auto v = fig("RPT:BASE_GRAV")) sumBase += *v;
        }
    }
    const double n = static_cast<double>(changes.size());
    b += "</tbody><tfoot><tr><td colspan=\"2\">Totales de los <span id=\"totals-count\">" +
         std::to_string(changes.size()) +
         "</span> calculados (promedio de los porcentajes)</td>"
         "<td class=\"num\" data-col=\"2\" data-total=\"avg\" data-dec=\"2\">" +
         num(n ? sumOld / n : 0, 2) + "</td><td class=\"num\" data-col=\"3\" data-total=\"avg\" data-dec=\"2\">" +
         num(n ? sumNew / n : 0, 2) + "</td><td class=\"num\" data-col=\"4\" data-total=\"avg\" data-dec=\"2\">" +
         num(n ? (sumNew - sumOld) / n : 0, 2) +
         "</td><td></td><td class=\"num\" data-col=\"6\" data-total=\"sum\" data-dec=\"0\">" + num(sumBase, 0) +
         "</td><td></td><td></td></tr></tfoot></table>";
    sendPage(res, 200, "Resultados " + id, b);
}

namespace {

// The calculations of one step of the derivation, as `explain` shows them.
std::string stepDetails(const DerivationStep& s) {
    if (s.details.empty()) return {};
    std::string b = "<ul class=\"calc\">";
    for (const auto& d : s.details) b += "<li>" + htmlEscape(d) + "</li>";
    return b + "</ul>";
}

}  // namespace

void Site::employee(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    const std::string code = req.get_param_value("code");
    const auto rows = r ? empRows(db, id, code) : std::vector<EmpRow>{};
    if (!r || rows.empty())
        return sendError(res, 404, "Empleado desconocido", "Ese empleado no está en el registro de ese cálculo.");
    const EmpRow& e = rows.front();
    std::string b = "<p><a href=\"/runs/" + urlEncode(id) + "\">&larr; Resultados del cálculo " + htmlEscape(id) +
                    "</a></p><h1>" + htmlEscape(e.code) + " " + htmlEscape(e.name) + "</h1>";
    b += "<div class=\"box\" id=\"emp-outcome\">Porcentaje anterior <b>" +
         (e.oldPct ? num(*e.oldPct, 2) : std::string("-")) + "</b> (procedimiento " + htmlEscape(e.oldProc) +
         "), nuevo <b id=\"emp-new\">" + (e.newPct ? num(*e.newPct, 2) : std::string("-")) + "</b>" +
         (e.newProc.empty() ? "" : " (procedimiento " + htmlEscape(e.newProc) + ")") +
         ". Resultado: " + htmlEscape(fateWords(e.fate)) +
         (e.reason.empty() ? "" : ": " + htmlEscape(reasonWords(e.reason))) + ".</div>";
    const Derivation d = derivationInWords(e.newPct ? e.figures : std::string(), r->year);
    b += "<h2>Cómo se llegó al porcentaje</h2>";
    if (r->kind == "undo") {
        b += "<p>Deshacer no calcula: devolvió al empleado los valores que tenía antes del cálculo <a href=\"/runs/" +
             urlEncode(r->undoes) + "/employee?code=" + urlEncode(e.code) + "\">" + htmlEscape(r->undoes) +
             "</a>, donde está su derivación.</p>";
    } else if (d.steps.empty()) {
        b += "<p>El empleado no fue calculado en este cálculo; el resultado de arriba dice por qué.</p>";
    } else {
        b += "<p class=\"hint\">Cada línea es un paso del cálculo con la cifra que el cálculo registró; todas se "
             "pueden comprobar con una calculadora.</p><table class=\"chain\" id=\"derivation\"><thead><tr><th></th>"
             "<th class=\"num\">Cifra</th><th>Concepto</th><th>Regla aplicada</th></tr></thead><tbody>";
        for (const auto& s : d.steps)
            b += "<tr><td class=\"op\">" +
                 htmlEscape(s.op == "-"   ? "−"
                            : s.op == "/" ? "÷"
                                          : s.op) +
                 "</td><td class=\"fig\">" + htmlEscape(s.figure) + "</td><td>" + htmlEscape(s.name) + "</td><td>" +
                 htmlEscape(s.rule) + stepDetails(s) + "</td></tr>";
        b += "</tbody></table>";
        if (!d.complete) b += "<p class=\"hint\">Registro anterior: faltan cifras de la cadena.</p>";
    }
    // His trace lines: the block of the run's trace that starts at his
    // calculation, when the run was traced.
    Stmt t = db.prepare("SELECT RECORD FROM RRU WHERE RUN = ? ORDER BY ID");
    t.bind(1, id);
    std::string lines;
    bool in = false;
    const std::string mark = "INICIA CALCULO EMPLEADO " + std::string(rtrim(e.code));
    while (t.step()) {
        const std::string line(rtrim(t.text(0)));
        if (line.find("INICIA CALCULO EMPLEADO ") != std::string::npos) {
            const auto at = line.find(mark);
            in = at != std::string::npos &&
                 (at + mark.size() == line.size() || line[at + mark.size()] == '-' || line[at + mark.size()] == ' ');
        }
        if (in) lines += line + "\n";
    }
    b += "<h2>Líneas de la traza</h2>";
    if (!lines.empty()) {
        b += "<pre class=\"trace\" id=\"trace\">" + htmlEscape(lines) + "</pre>";
    } else {
        b += "<p>Este cálculo no trazó al empleado. Una explicación lo calcula de nuevo en simulación (no graba "
             "nada) y guarda su traza completa.</p><form method=\"post\" action=\"/runs/" +
             urlEncode(id) + "/explain\">" + csrfField() + "<input type=\"hidden\" name=\"code\" value=\"" +
             htmlEscape(e.code) +
             "\"><button type=\"submit\" class=\"secondary\" id=\"explain\">Trazar este empleado</button></form>";
    }
    sendPage(res, 200, "Empleado " + e.code, b);
}

void Site::explainEmployee(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, "Solicitud rechazada",
                         "La solicitud no trae el código de seguridad de esta página; vuelva a la página y use el "
                         "botón desde allí.");
    Db db = Db::openOurs(db_);
    auto r = runInfo(db, id);
    const std::string code = req.get_param_value("code");
    if (!r || empRows(db, id, code).empty())
        return sendError(res, 404, "Empleado desconocido", "Ese empleado no está en el registro de ese cálculo.");
    if (busy())
        return sendError(res, 409, "Cálculo en curso",
                         "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    if (lockTaken()) return refuseLockTaken(res);
    RunOptions o;
    o.from = r->from;
    o.to = r->to;
    o.year = r->year;
    o.web = true;
    o.user = "explain";
    o.pathbase = o_.output;
    o.conceptCode = o_.conceptCode;
    o.dryRun = true;
    o.yes = true;
    o.lockTimeout = kLockWait;
    o.filter = "EMP.EMPLEADO = " + sqlLiteral(code);
    try {
        RunResult x = runOnce(db_, o, {{"RETDEBUGEMP", code}}, "explain");
        res.status = 303;
        res.set_header("Location", "/runs/" + urlEncode(x.runId) + "/employee?code=" + urlEncode(code));
    } catch (const std::exception& e) { sendError(res, 409, "No se pudo trazar", sentenceOf(e.what())); }
}

void Site::apply(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, "Solicitud rechazada",
                         "La solicitud no trae el código de seguridad de esta página; vuelva a la página del cálculo "
                         "y use el botón desde allí.");
    ApplyPlan plan;
    try {
        plan = planApply(db_, id);
    } catch (const UsageError& e) { return sendError(res, 400, "No se puede aplicar", e.what()); }
    if (busy())
        return sendError(res, 409, "Cálculo en curso",
                         "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    if (lockTaken()) return refuseLockTaken(res);
    RunOptions where;
    where.pathbase = o_.output;
    where.conceptCode = o_.conceptCode;
    where.lockTimeout = kLockWait;
    long expected = 0;
    {
        Db db = openRecord(db_);
        auto info = runInfo(db, plan.reviewed);
        expected = info ? info->selected : 0;
    }
    plan.options.company = o_.company;
    const bool started = startJob("apply", expected, plan.reviewed, [this, plan, where](Job& job) {
        RunOptions settings = plan.options;
        settings.pathbase = where.pathbase;
        settings.conceptCode = where.conceptCode;
        settings.lockTimeout = kLockWait;
        std::string reportNote;
        setMessage(job, "Paso 1 de 3, el informe");
        const std::string pdf = makeReport(settings, reportNote, job);
        {
            std::lock_guard<std::mutex> g(job.m);
            job.message = "Paso 2 de 3, verificando que las cifras no cambiaron";
            job.runId.clear();
        }
        ApplyResult a = applyRun(db_, plan, where, [&](const std::string& run) {
            std::lock_guard<std::mutex> g(job.m);
            // The check comes first, then the real run.
            if (!job.runId.empty() && run != job.runId) job.message = "Paso 3 de 3, grabando los porcentajes";
            job.runId = run;
        });
        std::lock_guard<std::mutex> g(job.m);
        if (a.applied.empty()) {
            job.state = "refused";
            job.differences = a.differences;
            job.message = fmt::format(
                "No se grabó nada: las cifras de {} empleado(s) ya no son las de la simulación "
                "revisada (los datos cambiaron desde entonces). Haga y revise una nueva "
                "simulación.{}",
                a.differences.size(),
                a.appliedBefore.empty() ? std::string()
                                        : " Esta simulación ya se aplicó en el cálculo " + a.appliedBefore + ".");
            job.next = "/runs/" + urlEncode(plan.reviewed);
            return;
        }
        job.next = "/runs/" + urlEncode(a.applied);
        if (!a.afterwards.empty()) {
            job.state = "failed";
            job.message = fmt::format(
                "El cálculo {} grabó cifras distintas de las revisadas para {} empleado(s) (los "
                "datos cambiaron mientras corría); revíselas y deshaga el cálculo si hace falta.",
                a.applied, a.afterwards.size());
            return;
        }
        job.message =
            fmt::format("Aplicado como el cálculo {}: {}{}", a.applied, fateCounts(db_, a.applied), reportNote);
        fileReport(pdf, a.applied);
    });
    if (!started) return refuseBusy(res);
    res.status = 303;
    res.set_header("Location", "/job");
}

void Site::undo(const httplib::Request& req, httplib::Response& res, const std::string& id) {
    if (!csrfOk(req))
        return sendError(res, 403, "Solicitud rechazada",
                         "La solicitud no trae el código de seguridad de esta página; vuelva a la página del cálculo "
                         "y use el botón desde allí.");
    if (busy())
        return sendError(res, 409, "Cálculo en curso",
                         "Ya hay un cálculo en curso para esta empresa; espere a que termine y vuelva a intentarlo.");
    try {
        {
            Db db = Db::openOurs(db_);
            if (!runInfo(db, id))
                return sendError(res, 404, "Cálculo desconocido", "No hay un cálculo con ese código en el registro.");
        }
        if (lockTaken()) return refuseLockTaken(res);
        const UndoRecord u = undoRecorded(db_, id, kLockWait);
        res.status = 303;
        res.set_header("Location", "/runs/" + urlEncode(u.self));
    } catch (const std::exception& e) { sendError(res, 409, "No se pudo deshacer", sentenceOf(e.what())); }
}

void Site::textFile(httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    Stmt h = db.prepare("SELECT HEADING FROM SRFS_RUN WHERE ID = ?");
    h.bind(1, id);
    if (!h.step() || h.type(0) == SQLITE_NULL)
        return sendError(res, 404, "Sin archivo de texto", "Ese cálculo no escribió archivo de texto.");
    std::string text = h.text(0) + "\r\n";
    Stmt l = db.prepare("SELECT TEXT_LINE FROM SRFS_RUN_EMP WHERE RUN = ? AND TEXT_LINE IS NOT NULL ORDER BY SEQ");
    l.bind(1, id);
    while (l.step()) text += l.text(0) + "\r\n";
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + ".txt\"");
    res.set_content(text, "text/plain; charset=utf-8");
}

void Site::trace(httplib::Response& res, const std::string& id) {
    Db db = Db::openOurs(db_);
    if (!runInfo(db, id))
        return sendError(res, 404, "Cálculo desconocido", "No hay un cálculo con ese código en el registro.");
    Stmt s = db.prepare("SELECT RECORD FROM RRU WHERE RUN = ? ORDER BY ID");
    s.bind(1, id);
    std::string text;
    while (s.step()) text += std::string(rtrim(s.text(0))) + "\n";
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + "-traza.txt\"");
    res.set_content(text, "text/plain; charset=utf-8");
}

void Site::report(httplib::Response& res, const std::string& id) {
    const fs::path pdf = fs::path(o_.output) / ("SRFS1-" + id + ".pdf");
    std::ifstream in(pdf, std::ios::binary);
    if (!in) return sendError(res, 404, "Sin informe", "Este servidor no tiene el informe PDF de ese cálculo.");
    std::ostringstream s;
    s << in.rdbuf();
    res.set_header("Content-Disposition", "attachment; filename=\"SRFS1-" + id + ".pdf\"");
    res.set_content(s.str(), "application/pdf");
}

}  // namespace srfs::cli::review
