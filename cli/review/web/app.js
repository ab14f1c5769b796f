// The review pages' scripts: the live progress of a run, and the results
// table: every employee of the run loaded once, then searched (ignoring
// letter case and accents), filtered, sorted and shown a page at a time,
// with the totals of what the search and filter keep. Served as a file; the
// pages carry no inline script.
"use strict";

const amountForms = new Map();
// A number in the Colombian form (1.234.567,50), as the pages show them.
function shown(value, decimals) {
  let f = amountForms.get(decimals);
  if (!f) {
    f = new Intl.NumberFormat("es-CO", { minimumFractionDigits: decimals, maximumFractionDigits: decimals });
    amountForms.set(decimals, f);
  }
  return f.format(value);
}

// Lower case without accents: "MUÑOZ" and "munoz" are the same word.
function folded(text) {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

// A row of /runs/ID/rows: [code, name, old, new, procedure, base, uvt,
// outcome, class, marks].
function makeRow(a) {
  const calc = a[3] !== null;
  const change = calc ? Math.round((a[3] - (a[2] || 0)) * 100) / 100 : null;
  // Codes of digits sort as numbers.
  const codeKey = /^\s*\d+\s*$/.test(a[0]) ? a[0].trim().padStart(24, "0") : folded(a[0]);
  return {
    code: a[0], name: a[1], old: a[2], new: a[3], change: change, proc: a[4], base: a[5], uvt: a[6],
    outcome: a[7], cls: a[8], marks: a[9], calc: calc,
    keys: { code: codeKey, name: folded(a[1]), proc: a[4], outcome: folded(a[7]) },
    text: folded(a[0] + " " + a[1] + " " + a[4] + " " + a[7]),
  };
}

const numericKeys = new Set(["old", "new", "change", "base", "uvt"]);

// Sorts rows in place by key; rows without the figure stay at the end.
function sortRows(rows, key, ascending) {
  const dir = ascending ? 1 : -1;
  if (numericKeys.has(key)) {
    rows.sort((x, y) => {
      const a = x[key], b = y[key];
      if (a === null || b === null) return a === b ? 0 : a === null ? 1 : -1;
      return dir * (a - b);
    });
  } else {
    rows.sort((x, y) => {
      const a = x.keys[key], b = y.keys[key];
      return a < b ? -dir : a > b ? dir : 0;
    });
  }
}

// The rows every word of the search is in, of the kind asked for.
function keptRows(rows, search, kind) {
  const words = folded(search).split(/\s+/).filter(w => w);
  return rows.filter(r => {
    if (kind === "base" && !r.marks.includes("b")) return false;
    if (kind === "notcalc" && !r.marks.includes("n")) return false;
    return words.every(w => r.text.includes(w));
  });
}

function cell(tr, text, cls, value) {
  const td = document.createElement("td");
  if (cls) td.className = cls;
  td.textContent = text;
  // A figure keeps its number beside the text shown.
  if (value !== undefined) td.setAttribute("data-v", value === null ? "" : String(value));
  tr.appendChild(td);
  return td;
}

function setupResults(table) {
  const run = table.getAttribute("data-run");
  const body = table.tBodies[0];
  const search = document.getElementById("filter-rows");
  const kind = document.getElementById("row-kind");
  const size = document.getElementById("page-size");
  const state = { all: [], kept: [], key: null, ascending: true, page: 0 };
  const text = (id, t) => { const e = document.getElementById(id); if (e) e.textContent = t; };
  // The table's words, in the page's language, from the server.
  const words = name => table.getAttribute("data-text-" + name) || "";
  // A text with its {} filled in order.
  const filled = (template, ...values) => { let i = 0; return template.replace(/\{\}/g, () => String(values[i++])); };

  function renderPage() {
    const per = parseInt(size.value, 10) || state.kept.length || 1;
    const pages = Math.max(1, Math.ceil(state.kept.length / per));
    state.page = Math.min(Math.max(0, state.page), pages - 1);
    const from = state.page * per, to = Math.min(state.kept.length, from + per);
    const rows = document.createDocumentFragment();
    for (let i = from; i < to; ++i) {
      const r = state.kept[i];
      const tr = document.createElement("tr");
      tr.setAttribute("data-calc", r.calc ? "1" : "0");
      const classes = [];
      if (r.calc && r.change > 0.005) classes.push("up");
      if (r.calc && r.change < -0.005) classes.push("down");
      if (r.marks) classes.push("marked");
      if (classes.length) tr.className = classes.join(" ");
      const code = document.createElement("td");
      const link = document.createElement("a");
      link.href = "/runs/" + encodeURIComponent(run) + "/employee?code=" + encodeURIComponent(r.code);
      link.textContent = r.code;
      code.appendChild(link);
      tr.appendChild(code);
      cell(tr, r.name);
      cell(tr, r.old === null ? "" : shown(r.old, 2), "num", r.old);
      cell(tr, r.new === null ? "" : shown(r.new, 2), "num", r.new);
      cell(tr, r.change === null ? "" : (r.change > 0.005 ? "+" : "") + shown(r.change, 2), "num change", r.change);
      cell(tr, r.proc);
      const base = cell(tr, r.base === null ? "" : shown(r.base, 0), "num", r.base);
      if (r.marks.includes("b")) {
        base.classList.add("flag");
        base.title = words("base-flag");
        base.textContent = "⚠ " + base.textContent;
      }
      cell(tr, r.uvt === null ? "" : shown(r.uvt, 2), "num", r.uvt);
      const outcome = cell(tr, r.outcome, r.cls);
      if (r.marks.includes("n")) outcome.classList.add("flag");
      rows.appendChild(tr);
    }
    body.replaceChildren(rows);
    if (state.kept.length === 0) {
      const tr = document.createElement("tr");
      const td = cell(tr, words("no-match"));
      td.colSpan = 9;
      body.appendChild(tr);
    }
    text("shown-count", shown(state.kept.length, 0));
    text("total-count", shown(state.all.length, 0));
    text("page-info", state.kept.length === 0 ? "" :
      filled(words("page-info"), shown(from + 1, 0), shown(to, 0), shown(state.page + 1, 0), shown(pages, 0)));
    document.getElementById("page-prev").disabled = state.page === 0;
    document.getElementById("page-next").disabled = state.page >= pages - 1;
  }

  function totals() {
    // The totals are those of the calculated employees the search and the
    // filter keep (on every page).
    let n = 0, old = 0, now = 0, base = 0;
    for (const r of state.kept) {
      if (!r.calc) continue;
      n += 1;
      old += r.old || 0;
      now += r.new;
      if (r.base !== null) base += r.base;
    }
    text("totals-count", shown(n, 0));
    text("total-old", shown(n ? old / n : 0, 2));
    text("total-new", shown(n ? now / n : 0, 2));
    text("total-change", shown(n ? (now - old) / n : 0, 2));
    text("total-base", shown(base, 0));
  }

  function refilter() {
    state.kept = keptRows(state.all, search.value, kind.value);
    state.page = 0;
    totals();
    renderPage();
  }

  const heads = Array.from(table.tHead.rows[0].cells);
  heads.forEach(th => {
    if (!th.classList.contains("sortable")) return;
    th.addEventListener("click", () => {
      const key = th.getAttribute("data-key");
      state.ascending = state.key === key ? !state.ascending : true;
      state.key = key;
      heads.forEach(h => h.classList.remove("asc", "desc"));
      th.classList.add(state.ascending ? "asc" : "desc");
      // The whole run is sorted, then searched: the order holds on every page.
      sortRows(state.all, key, state.ascending);
      state.kept = keptRows(state.all, search.value, kind.value);
      state.page = 0;
      renderPage();
    });
  });
  search.addEventListener("input", refilter);
  kind.addEventListener("change", refilter);
  size.addEventListener("change", () => { state.page = 0; renderPage(); });
  document.getElementById("page-prev").addEventListener("click", () => { state.page -= 1; renderPage(); });
  document.getElementById("page-next").addEventListener("click", () => { state.page += 1; renderPage(); });

  fetch(table.getAttribute("data-rows"), { credentials: "same-origin", cache: "no-store" })
    .then(r => { if (!r.ok) throw new Error(r.status); return r.json(); })
    .then(list => {
      state.all = list.map(makeRow);
      refilter();
      // When the rows were shown, on the page's clock (bench/review-table.py).
      table.setAttribute("data-loaded-ms", String(Math.round(performance.now())));
      table.setAttribute("data-loaded", String(state.all.length));
    })
    .catch(() => {
      body.replaceChildren();
      const tr = document.createElement("tr");
      cell(tr, words("load-failed"), "fate-failed").colSpan = 9;
      body.appendChild(tr);
    });
}

function watchJob(box) {
  const bar = document.getElementById("job-bar");
  const text = document.getElementById("job-text");
  const poll = () => {
    fetch("/job/status", { credentials: "same-origin", cache: "no-store" })
      .then(r => r.json())
      .then(j => {
        if (j.expected > 0) { bar.max = j.expected; bar.value = Math.min(j.done, j.expected); }
        text.textContent = j.message;
        if (j.state === "running") { setTimeout(poll, 400); return; }
        if (j.next) window.location.assign(j.next);
        else window.location.reload();
      })
      .catch(() => setTimeout(poll, 1000));
  };
  poll();
}

document.addEventListener("DOMContentLoaded", () => {
  document.querySelectorAll("table.results[data-rows]").forEach(setupResults);
  const job = document.getElementById("job-running");
  if (job) watchJob(job);
  document.querySelectorAll("form[data-confirm]").forEach(f => {
    f.addEventListener("submit", e => {
      if (!window.confirm(f.getAttribute("data-confirm"))) e.preventDefault();
    });
  });
});
