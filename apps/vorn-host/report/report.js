// The report page of vorn-host, drawn from the page data (the JSON element
// #vorn-data) with nothing but the DOM: every text of the workspace goes in
// as text (textContent, createTextNode), never as markup.
// With "#selftest" in the address the page afterwards picks every event and
// point in turn, checks what it shows, and writes the result as JSON into
// the element #vorn-selftest, for a headless browser to read back.
(function () {
  "use strict";

  var pageErrors = [];
  window.addEventListener("error", function (e) {
    pageErrors.push(String(e.message || e));
    var box = document.getElementById("vorn-errors");
    if (box) box.textContent = pageErrors.join("\n");
  });

  var PAGE_ROWS = 100;  // rows of a long table shown at once

  // The host settings drawn as lanes: heading, and the value of a state. An
  // edit must put every one back but the title (a save may rename the project).
  var LANES = [
    ["title", function (s) { return s.title; }, "may change"],
    ["\"SystemName\"", function (s) { return s.systemName; }],
    ["Tag", function (s) { return s.tag; }],
    ["system menu", function (s) {
      return s.closeMenu === 0 && s.maximizeMenu === 0 ? "reverted" : "close " + s.closeMenu + ", maximize " + s.maximizeMenu;
    }],
    ["update bracket", function (s) { return s.updateDepth; }],
    ["bid model update", function (s) { return s.bidModelUpdateDepth; }],
    ["events bracket", function (s) { return s.bidModelEventsDisabled; }],
    ["pricing window open", function (s) { return s.pricingWindowOpen; }]
  ];

  // -- Small DOM helpers

  function el(tag, className, text) {
    var e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function add(parent, child) { parent.appendChild(child); return child; }
  function shown(v) {
    if (v === null || v === undefined) return "";
    if (typeof v === "object") return JSON.stringify(v);
    return String(v);
  }
  function badge(ok, text) { return el("span", "badge " + (ok ? "ok" : "bad"), text); }

  // A table of many rows, PAGE_ROWS at a time, with buttons to page through.
  function pagedTable(parent, headings, rows, drawRow) {
    var box = add(parent, el("div", "paged"));
    var pager = add(box, el("div", "pager"));
    var table = add(box, el("table"));
    var head = add(add(table, el("thead")), el("tr"));
    headings.forEach(function (h) { add(head, el("th", null, h)); });
    var body = add(table, el("tbody"));
    var page = 0, pages = Math.max(1, Math.ceil(rows.length / PAGE_ROWS));
    function draw() {
      body.textContent = "";
      var from = page * PAGE_ROWS, to = Math.min(rows.length, from + PAGE_ROWS);
      for (var i = from; i < to; i++) add(body, drawRow(rows[i]));
      pager.textContent = "";
      if (pages === 1) return;
      var back = add(pager, el("button", null, "◀"));
      back.disabled = page === 0;
      back.onclick = function () { page--; draw(); };
      add(pager, document.createTextNode("rows " + (from + 1) + "–" + to + " of " + rows.length));
      var next = add(pager, el("button", null, "▶"));
      next.disabled = page === pages - 1;
      next.onclick = function () { page++; draw(); };
    }
    draw();
    return box;
  }

  // -- The scenario

  function drawTree(parent, tree, edits) {
    var editsOf = {};
    edits.forEach(function (e, i) {
      if (e.node === null) return;
      (editsOf[e.node] = editsOf[e.node] || []).push(i + 1);
    });
    var children = {};
    tree.forEach(function (n) { (children[n.parent === null ? "root" : n.parent] = children[n.parent === null ? "root" : n.parent] || []).push(n); });
    function branch(key, depth) {
      var ul = el("ul", "tree");
      (children[key] || []).forEach(function (n) {
        var li = add(ul, el("li"));
        li.setAttribute("data-node", String(n.id));
        add(li, el("span", "name", n.name));
        add(li, el("span", "type", n.type + ", ID " + n.id));
        if (editsOf[n.id]) add(li, el("span", "edited", "edited in edit " + editsOf[n.id].join(", ")));
        if (depth < 64 && children[n.id]) add(li, branch(n.id, depth + 1));
      });
      return ul;
    }
    if (!tree.length) { add(parent, el("p", "muted", "the bid project cannot be read")); return; }
    add(parent, branch("root", 0));
  }

  function drawScenario(root, scenario) {
    add(root, el("h2", null, "Scenario"));
    if (scenario.description) add(root, el("p", null, scenario.description));
    add(root, el("p", "muted", "bid type " + scenario.bidType + " · bid project " + scenario.bidProject));
    var cols = add(root, el("div", "columns"));
    var left = add(cols, el("div"));
    add(left, el("h3", null, "Bid tree"));
    drawTree(left, scenario.tree, scenario.edits);
    var right = add(cols, el("div"));
    add(right, el("h3", null, "Workspace files"));
    var ul = add(right, el("ul", "files"));
    scenario.files.forEach(function (f) { add(ul, el("li", null, f)); });
  }

  // -- The timeline of a run

  function stateTable(before, after) {
    var table = el("table", "state");
    var head = add(add(table, el("thead")), el("tr"));
    ["setting", "before", "after"].forEach(function (h) { add(head, el("th", null, h)); });
    var body = add(table, el("tbody"));
    Object.keys(after).sort().forEach(function (key) {
      var tr = add(body, el("tr"));
      var changed = shown(before[key]) !== shown(after[key]);
      add(tr, el("td", null, key));
      add(tr, el("td", changed ? "changed" : null, shown(before[key])));
      add(tr, el("td", changed ? "changed" : null, shown(after[key])));
    });
    return table;
  }

  function errorBox(error) {
    var box = el("div", "error-box");
    add(box, el("div", null, (error["class"] || "error") + ": " + error.message));
    if (error.unit) add(box, el("div", null, "unit " + error.unit + ", line " + error.line));
    return box;
  }

  // Every event of the run with the host settings before and after it.
  function unfold(run) {
    var items = [];
    run.edits.forEach(function (edit) {
      if (!edit.before) return;
      var state = Object.assign({}, edit.before);
      (edit.groups || []).forEach(function (group) {
        group.events.forEach(function (ev) {
          var before = state;
          state = Object.assign({}, state, ev.changed);
          items.push({kind: "event", edit: edit, group: group, event: ev, before: before, after: state});
        });
      });
      items.push({kind: "outcome", edit: edit, before: state, after: edit.after || state});
    });
    return items;
  }

  function outcomeLine(edit) {
    return "=> " + (edit.text || edit.result) + (edit.leftBehind && edit.leftBehind.length ? "; LEFT BEHIND: " + edit.leftBehind.join("; ") : "");
  }

  function showDetails(box, item) {
    box.textContent = "";
    var edit = item.edit;
    if (item.kind === "outcome") {
      add(box, el("h3", null, "edit " + edit.number + ": the end"));
      add(box, el("pre", "log", outcomeLine(edit)));
      if (edit.error) add(box, errorBox(edit.error));
    } else {
      var ev = item.event;
      add(box, el("h3", null, "event " + ev.n + " · " + ev.type));
      add(box, el("div", "muted", "edit " + edit.number + " · " + item.group.title + (ev.step ? " · " + ev.step : "")));
      add(box, el("pre", "log", ev.text));
      if (ev.type === "ErrorShown") add(box, el("div", "error-box", ev.text));
    }
    add(box, el("h3", null, "host state"));
    add(box, stateTable(item.before, item.after));
  }

  // The lanes of one edit: a band per stretch of events with one value.
  function drawLanes(parent, items, pick) {
    if (!items.length) return;
    var lanes = add(parent, el("div", "lanes"));
    var width = 100 / items.length;
    var start = items[0].before;
    LANES.forEach(function (lane) {
      var row = add(lanes, el("div", "lane"));
      row.setAttribute("data-lane", lane[0]);
      add(row, el("div", "lane-name", lane[0]));
      var track = add(row, el("div", "lane-track"));
      var from = 0;
      for (var i = 1; i <= items.length; i++) {
        var value = shown(lane[1](items[from].after));
        if (i < items.length && shown(lane[1](items[i].after)) === value) continue;
        var band = add(track, el("div", "band", value));
        var differs = value !== shown(lane[1](start));
        if (differs) band.className += i === items.length && !lane[2] ? " left" : " changed";
        band.style.left = (from * width) + "%";
        band.style.width = ((i - from) * width) + "%";
        band.title = lane[0] + ": " + value;
        band.setAttribute("data-from", String(from));
        band.onclick = (function (at) { return function () { pick(at); }; })(items[from]);
        from = i;
      }
      var cursor = add(track, el("div", "cursor"));
      cursor.style.display = "none";
    });
    return lanes;
  }

  function drawTimeline(root, run) {
    var items = unfold(run);
    var trace = add(root, el("div", "trace"));
    var list = add(trace, el("div", "events"));
    var details = add(trace, el("div", "details"));
    var lanesBox = add(root, el("div", "lanes-of-edits"));
    var rows = [], lanesByEdit = {};
    function pick(item) {
      rows.forEach(function (r) { r.classList.toggle("picked", r.item === item); });
      showDetails(details, item);
      var lanes = lanesByEdit[item.edit.number];
      Object.keys(lanesByEdit).forEach(function (k) {
        lanesByEdit[k].box.querySelectorAll(".cursor").forEach(function (c) {
          c.style.display = lanesByEdit[k] === lanes ? "block" : "none";
          if (lanes === lanesByEdit[k]) c.style.left = (lanes.items.indexOf(item) * 100 / lanes.items.length) + "%";
        });
      });
    }
    var lastEdit = null, lastGroup = null;
    items.forEach(function (item) {
      if (item.edit !== lastEdit) {
        lastEdit = item.edit;
        lastGroup = null;
        add(list, el("div", "group-title", "edit " + item.edit.number + (item.edit.name ? " “" + item.edit.name + "”" : "")));
      }
      if (item.group && item.group !== lastGroup) {
        lastGroup = item.group;
        add(list, el("div", "group-title" + (item.group.window ? " window" : ""), "  " + item.group.title));
      }
      var row;
      if (item.kind === "outcome") {
        row = add(list, el("div", "event outcome " + (item.edit.passed === false ? "bad" : "ok"), outcomeLine(item.edit)));
      } else {
        row = add(list, el("div", "event"));
        add(row, el("span", "n", item.event.n));
        add(row, document.createTextNode(item.event.text));
        if (Object.keys(item.event.changed).length) row.className += " changes";
        if (item.event.type === "ErrorShown") row.className += " error";
        row.setAttribute("data-event", String(item.event.n));
      }
      row.item = item;
      row.onclick = function () { pick(item); };
      rows.push(row);
    });
    run.edits.forEach(function (edit) {
      var mine = items.filter(function (it) { return it.edit === edit; });
      if (!mine.length) return;
      add(lanesBox, el("h3", null, "host state during edit " + edit.number));
      var box = drawLanes(lanesBox, mine, pick);
      lanesByEdit[edit.number] = {box: box, items: mine};
    });
    if (items.length) pick(items[0]);
    else add(details, el("p", "muted", "no event: the run did not reach an edit"));
    return {rows: rows, details: details, lanes: lanesBox, pick: pick};
  }

  function drawEdits(root, run, seconds) {
    add(root, el("h2", null, "Edits"));
    var table = add(root, el("table", "edits"));
    var head = add(add(table, el("thead")), el("tr"));
    ["edit", "name", "outcome", "seconds"].forEach(function (h) { add(head, el("th", null, h)); });
    var body = add(table, el("tbody"));
    run.edits.forEach(function (e, i) {
      var tr = add(body, el("tr"));
      add(tr, el("td", null, e.number));
      add(tr, el("td", null, e.name));
      var td = add(tr, el("td"));
      add(td, badge(e.passed !== false && e.result !== "not run", e.passed === false ? "FAILED" : e.result === "not run" ? "not run" : "ok"));
      add(td, document.createTextNode(" " + (e.text || e.result)));
      if (e.leftBehind && e.leftBehind.length) add(td, el("div", "error-box", "LEFT BEHIND: " + e.leftBehind.join("; ")));
      if (e.error) add(td, errorBox(e.error));
      add(tr, el("td", "num", seconds && i < seconds.length ? seconds[i].toFixed(3) : ""));
    });
  }

  // -- The files

  function valueText(v) {
    if (v === null || v === undefined) return "";
    if (typeof v === "object" && "formula" in v) return v.formula;
    if (typeof v === "object" && "records" in v) return "[" + v.records + "]";
    return String(v);
  }

  function drawShownTables(parent, tables) {
    tables.forEach(function (t) {
      var d = add(parent, el("details", "shown-table"));
      add(d, el("summary", null, t.title + " (" + t.rows.length + (t.rows.length === 1 ? " row)" : " rows)")));
      pagedTable(d, t.fields, t.rows, function (row) {
        var tr = el("tr");
        row.forEach(function (cell, k) { add(tr, el("td", t.numeric[k] ? "num" : null, cell)); });
        return tr;
      });
    });
  }

  function recordRows(records, className) {
    return records.map(function (r) { return {cls: className, r: r}; });
  }

  function drawTableDiff(parent, t) {
    add(parent, el("h3", null, t.table + ": " + t.status));
    if (t.status !== "changed") { add(parent, el("p", "muted", t.records + " records")); return; }
    if (t.fieldsAdded.length) add(parent, el("p", null, "fields added: " + t.fieldsAdded.join(", ")));
    if (t.fieldsRemoved.length) add(parent, el("p", null, "fields removed: " + t.fieldsRemoved.join(", ")));
    var records = recordRows(t.added, "added").concat(recordRows(t.removed, "removed"));
    if (records.length) {
      pagedTable(parent, ["", "ID", "values"], records, function (row) {
        var tr = el("tr", row.cls);
        add(tr, el("td", null, row.cls === "added" ? "+" : "−"));
        add(tr, el("td", "num", row.r.ID));
        add(tr, el("td", null, Object.keys(row.r.values).map(function (k) { return k + " " + valueText(row.r.values[k]); }).join(", ")));
        return tr;
      });
    }
    if (t.changed.length) {
      pagedTable(parent, ["ID", "field", "before → after"], t.changed, function (c) {
        var tr = el("tr");
        add(tr, el("td", "num", c.ID));
        add(tr, el("td", null, c.field));
        var cell = add(tr, el("td", "changed"));
        cell.setAttribute("data-cell", c.ID + "." + c.field);
        add(cell, el("span", "before", valueText(c.before)));
        add(cell, el("span", "arrow", "→"));
        add(cell, el("span", "after", valueText(c.after)));
        return tr;
      });
    }
  }

  function drawSave(parent, save) {
    var title = save.note === "deleted" ? "deleted" : "saved";
    if (save.event) title += " by event " + save.event;
    add(parent, el("h3", null, title + " in edit " + save.edit));
    if (save.note) add(parent, el("p", "muted", save.note === "deleted" ? "what it held:" : save.note));
    if (save.diff) {
      if (save.diff.same) add(parent, el("p", "muted", "no differences"));
      save.diff.tables.forEach(function (t) { drawTableDiff(parent, t); });
    }
    if (save.tables) drawShownTables(parent, save.tables);
  }

  function drawFiles(root, files) {
    add(root, el("h2", null, "Files written and deleted"));
    if (!files.length) { add(root, el("p", "muted", "none")); return; }
    files.forEach(function (f) {
      var box = add(root, el("div", "file"));
      add(box, el("h3", null, f.file + " · " + f.status));
      f.saves.forEach(function (s) { drawSave(box, s); });
      f.after.forEach(function (a) {
        add(box, el("div", "muted", "the file after edit " + a.edit + ":"));
        drawShownTables(box, a.tables);
      });
    });
  }

  function drawExpectations(root, run, seconds) {
    add(root, el("h2", null, "Expectations and outcome"));
    if (run.expectations.length) {
      var ul = add(root, el("ul", "expectations"));
      run.expectations.forEach(function (c) {
        var li = add(ul, el("li"));
        add(li, badge(c.held, c.held ? "ok" : "FAILED"));
        add(li, document.createTextNode(" " + c.what + (c.held ? "" : " (found: " + c.found + ")")));
      });
    } else {
      add(root, el("p", "muted", "the scenario expects nothing"));
    }
    if (run.crash) add(root, el("div", "error-box", "CRASH: " + run.crash));
    add(root, el("p", null, "live objects left: " + (run.liveObjectsLeft === null ? "unknown" : run.liveObjectsLeft) +
                            " · exit code " + run.exitCode));
  }

  // -- The pages

  function heading(root, data, ok, what) {
    document.title = "vorn-host " + what + ": " + data.scenario.name;
    var h1 = add(root, el("h1", null, "vorn-host " + what + ": " + data.scenario.name + " "));
    add(h1, badge(ok, ok ? "ok" : "FAILED"));
    if (data.machine && data.machine.folder) add(root, el("p", "muted", "run folder: " + data.machine.folder));
  }

  function drawRunPage(root, data) {
    var run = data.run;
    heading(root, data, run.exitCode === 0, "run");
    drawScenario(root, data.scenario);
    drawEdits(root, run, data.machine && data.machine.seconds);
    add(root, el("h2", null, "Timeline"));
    var timeline = drawTimeline(root, run);
    drawFiles(root, run.files);
    drawExpectations(root, run);
    return {timeline: timeline, items: unfold(run), run: run};
  }

  function drawMatrix(root, data, open) {
    var table = add(root, el("table", "matrix"));
    var head = add(add(table, el("thead")), el("tr"));
    ["#", "edit", "fault point", "outcome"].forEach(function (h) { add(head, el("th", null, h)); });
    data.checks.forEach(function (c) { add(head, el("th", "check", c.heading)); });
    var body = add(table, el("tbody"));
    var rows = [];
    data.points.forEach(function (p) {
      var tr = add(body, el("tr", "point " + (p.problems.length ? "failed" : "restored")));
      tr.setAttribute("data-point", String(p.number));
      add(tr, el("td", "num", p.number));
      add(tr, el("td", "num", p.edit));
      add(tr, el("td", null, p.name));
      add(tr, el("td", null, p.outcome));
      data.checks.forEach(function (c) {
        var bad = p.failed.indexOf(c.key) >= 0;
        var td = add(tr, el("td", "cell " + (bad ? "bad" : "ok"), bad ? "✗" : "✓"));
        td.title = c.heading + (bad ? ": failed" : ": held");
      });
      tr.onclick = function () { open(p, tr); };
      rows.push(tr);
    });
    return rows;
  }

  function drawSweepPage(root, data) {
    heading(root, data, data.failedCount === 0, "sweep");
    add(root, el("p", null, data.swept + " fault points swept" + (data.swept !== data.total ? " of " + data.total : "") +
                            ", " + (data.swept - data.failedCount) + " restored, " + data.failedCount + " leaving state behind" +
                            (data.failedOnly ? "; this page keeps only those" : "")));
    drawScenario(root, data.scenario);
    add(root, el("h2", null, "Fault points × checks"));
    var view = el("div", "point-view");
    var rows = drawMatrix(root, data, open);
    add(root, view);
    var current = null;
    function open(point, tr) {
      rows.forEach(function (r) { r.classList.toggle("picked", r === tr); });
      view.textContent = "";
      add(view, el("h2", null, "Point " + point.number + ": " + point.name + " (edit " + point.edit + ")"));
      add(view, el("p", null, "outcome: " + point.outcome));
      if (point.problems.length) {
        var ul = add(view, el("ul", "problems"));
        point.problems.forEach(function (p) { add(ul, el("li", null, p)); });
        var kept = data.machine && data.machine.keptFolders && data.machine.keptFolders[String(point.number)];
        if (kept) add(view, el("p", "muted", "kept: " + kept));
      }
      current = point.run ? drawTimeline(view, point.run) : null;
      if (!point.run) add(view, el("p", "muted", "no timeline"));
    }
    if (data.points.length) open(data.points[0], rows[0]);
    else add(root, el("p", "muted", "no fault point on this page"));
    return {rows: rows, view: view, current: function () { return current; }};
  }

  // -- The self-check

  function expect(failures, ok, what) { if (!ok) failures.push(what); }

  function checkTimeline(failures, timeline, items, where) {
    var events = 0;
    timeline.rows.forEach(function (row) {
      row.click();
      var log = timeline.details.querySelector("pre.log");
      var item = row.item;
      var text = item.kind === "outcome" ? outcomeLine(item.edit) : item.event.text;
      expect(failures, log && log.textContent === text, where + ": the details of “" + text + "” do not show its line");
      var cells = timeline.details.querySelectorAll("table.state tbody tr").length;
      expect(failures, cells === Object.keys(item.after).length, where + ": the state of “" + text + "” has " + cells + " rows");
      if (item.kind === "event") events++;
    });
    expect(failures, timeline.rows.length === items.length, where + ": " + timeline.rows.length + " rows for " + items.length + " items");
    if (timeline.rows.length) timeline.rows[0].click();
    return events;
  }

  function selfCheck(result, page) {
    var failures = [];
    var data = result.data;
    var report = {page: data.page, failures: failures};
    if (data.page === "run") {
      report.events = checkTimeline(failures, page.timeline, page.items, "timeline");
      report.eventRows = document.querySelectorAll(".event[data-event]").length;
    } else {
      var events = 0;
      page.rows.forEach(function (row, i) {
        row.click();
        var point = data.points[i];
        var t = page.current();
        if (t && point.run) events += checkTimeline(failures, t, unfold(point.run), "point " + point.number);
      });
      report.points = page.rows.length;
      report.failedRows = document.querySelectorAll("tr.point.failed").length;
      report.badCells = document.querySelectorAll("td.cell.bad").length;
      report.events = events;
      if (page.rows.length) page.rows[0].click();
    }
    report.lanes = document.querySelectorAll(".lane").length;
    report.bands = document.querySelectorAll(".band").length;
    report.leftBands = [].map.call(document.querySelectorAll(".lane"), function (lane) {
      return lane.querySelector(".band.left") ? lane.getAttribute("data-lane") : null;
    }).filter(function (x) { return x; });
    report.diffCells = [].map.call(document.querySelectorAll("td.changed[data-cell]"), function (td) {
      return td.getAttribute("data-cell") + ": " + td.querySelector(".before").textContent + " → " + td.querySelector(".after").textContent;
    });
    report.errors = pageErrors.slice();
    report.ok = failures.length === 0 && pageErrors.length === 0;
    return report;
  }

  function main() {
    var root = add(document.body, el("main"));
    add(document.body, el("div", null)).id = "vorn-errors";
    var data = JSON.parse(document.getElementById("vorn-data").textContent);
    var page = data.page === "sweep" ? drawSweepPage(root, data) : drawRunPage(root, data);
    document.body.setAttribute("data-drawn", "yes");
    if (location.hash.indexOf("selftest") < 0) return;
    var out = add(document.body, el("pre"));
    out.id = "vorn-selftest";
    out.textContent = JSON.stringify(selfCheck({data: data}, page));
  }

  try {
    main();
  } catch (e) {
    pageErrors.push(String(e && e.stack || e));
    var box = document.getElementById("vorn-errors") || add(document.body, el("div"));
    box.id = "vorn-errors";
    box.textContent = pageErrors.join("\n");
    if (location.hash.indexOf("selftest") >= 0) {
      var out = add(document.body, el("pre"));
      out.id = "vorn-selftest";
      out.textContent = JSON.stringify({ok: false, errors: pageErrors});
    }
  }
})();
