// The review pages' scripts: the live progress of a run, sorting and
// filtering the results table with its totals. Served as a file; the pages
// carry no inline script.
"use strict";

function sortKey(cell) {
  const v = cell.getAttribute("data-v");
  if (v !== null && v !== "") return { n: parseFloat(v) };
  return { s: cell.textContent.trim().toLowerCase() };
}

function compareKeys(a, b) {
  if (a.n !== undefined && b.n !== undefined) return a.n - b.n;
  if (a.n !== undefined) return -1;
  if (b.n !== undefined) return 1;
  return a.s < b.s ? -1 : a.s > b.s ? 1 : 0;
}

function updateTotals(table) {
  const foot = table.tFoot;
  if (!foot) return;
  const rows = Array.from(table.tBodies[0].rows).filter(r => !r.hidden);
  // The totals are those of the calculated employees shown.
  const calculated = rows.filter(r => r.getAttribute("data-calc") === "1");
  const label = document.getElementById("totals-count");
  if (label) label.textContent = calculated.length;
  foot.querySelectorAll("td[data-col]").forEach(td => {
    const col = parseInt(td.getAttribute("data-col"), 10);
    const kind = td.getAttribute("data-total");
    let sum = 0, n = 0;
    calculated.forEach(r => {
      const v = r.cells[col].getAttribute("data-v");
      if (v !== null && v !== "") { sum += parseFloat(v); n += 1; }
    });
    const value = kind === "avg" ? (n ? sum / n : 0) : sum;
    const dec = parseInt(td.getAttribute("data-dec") || "0", 10);
    td.textContent = value.toLocaleString("en-US", { minimumFractionDigits: dec, maximumFractionDigits: dec });
  });
  const count = document.getElementById("shown-count");
  if (count) count.textContent = rows.length;
}

function setupTable(table) {
  const heads = table.tHead.rows[0].cells;
  Array.from(heads).forEach((th, i) => {
    if (!th.classList.contains("sortable")) return;
    th.addEventListener("click", () => {
      const asc = !th.classList.contains("asc");
      Array.from(heads).forEach(h => h.classList.remove("asc", "desc"));
      th.classList.add(asc ? "asc" : "desc");
      const body = table.tBodies[0];
      const rows = Array.from(body.rows);
      // Employees without the figure (not calculated) stay at the end.
      rows.sort((a, b) => {
        const ka = sortKey(a.cells[i]), kb = sortKey(b.cells[i]);
        const ea = ka.s === "", eb = kb.s === "";
        if (ea !== eb) return ea ? 1 : -1;
        return (asc ? 1 : -1) * compareKeys(ka, kb);
      });
      rows.forEach(r => body.appendChild(r));
    });
  });
  const filter = document.getElementById("filter-rows");
  if (filter) {
    filter.addEventListener("input", () => {
      const words = filter.value.toLowerCase().split(/\s+/).filter(w => w);
      Array.from(table.tBodies[0].rows).forEach(r => {
        const text = r.textContent.toLowerCase();
        r.hidden = !words.every(w => text.includes(w));
      });
      updateTotals(table);
    });
  }
  updateTotals(table);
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
  document.querySelectorAll("table.results").forEach(setupTable);
  const job = document.getElementById("job-running");
  if (job) watchJob(job);
  document.querySelectorAll("form[data-confirm]").forEach(f => {
    f.addEventListener("submit", e => {
      if (!window.confirm(f.getAttribute("data-confirm"))) e.preventDefault();
    });
  });
});
