#!/usr/bin/python3
"""The html report in a real browser (Debian's chromium, headless, driven by selenium).

Databases are made at test time by the SQLite engine (Python's sqlite3 module, secure delete
off): a phone message store with rows deleted singly and in bulk, an overflow record and a
dropped table; a call history in WAL mode whose log holds frames never checkpointed; notes left
in a transaction with a hot journal; a database whose file name, table name, column name and
deleted values are script-like; and one of more than 100,000 pages. `dbsalvage report` writes
one report of them (the big one a report of its own); the checks read the page the browser
rendered: the case header and the digests, the counts (against the command's own jsonl of the
same databases), the rows, a filter, sorting, the page map drawn and its cells (one per page,
log frame and journal record), the links between rows and cells, and that nothing from the data
ran or loaded: no dialog, no marker set, no request reached a server the values name, every
value shown as text. The policy of the page is probed too: elements that would load or run
something, added to the page by hand, are refused. Screenshots of two page maps are kept in the
build directory (report-page-map.png, report-page-map-100k.png).

Usage: report_browser_test.py DBSALVAGE BUILD_DIRECTORY. Exits 77 (skipped) when chromium,
chromedriver or selenium is missing.
"""
import http.server
import json
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import threading
import time
import traceback

from report_fixtures import (HOSTILE_COLUMN, HOSTILE_NAME, HOSTILE_TABLE, Requests, hostile_values,
                             make_big, make_calls, make_hostile, make_notes, make_phone, run, sha256)

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
SKIPPED = 77


class Checks:
    def __init__(self):
        self.failures = []

    def run(self, name, check):
        try:
            check()
            print('ok   %s' % name)
        except Exception:
            self.failures.append(name)
            print('FAIL %s\n%s' % (name, traceback.format_exc()))


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    command, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        from selenium import webdriver
        from selenium.common.exceptions import NoAlertPresentException
        from selenium.webdriver.chrome.service import Service
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.actions.action_builder import ActionBuilder
        from selenium.webdriver.common.by import By
    except ImportError as error:
        print('skipped: selenium is missing (%s)' % error)
        return SKIPPED
    for program in (CHROMIUM, CHROMEDRIVER):
        if not os.access(program, os.X_OK):
            print('skipped: %s is missing' % program)
            return SKIPPED

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Requests)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = 'http://127.0.0.1:%d' % server.server_address[1]
    values = hostile_values(url)

    work = tempfile.mkdtemp(prefix='dbsalvage-report-')
    evidence = os.path.join(work, 'evidence')
    os.mkdir(evidence)
    phone = os.path.join(evidence, 'phone.db')
    calls = os.path.join(evidence, 'calls.db')
    hostile = os.path.join(evidence, HOSTILE_NAME)
    make_phone(phone)
    make_calls(work, calls)
    notes = os.path.join(evidence, 'notes.db')
    make_notes(work, notes)
    make_hostile(hostile, values)
    big_dir = os.path.join(work, 'big')
    os.mkdir(big_dir)
    big = os.path.join(big_dir, 'big.db')
    make_big(big)
    evidence_files = sorted(os.listdir(evidence))
    before = {name: sha256(os.path.join(evidence, name)) for name in evidence_files}

    report = os.path.join(work, 'report.html')
    run([command, 'report', evidence, '--output', report, '--jobs', '2', '--examiner',
         'Ann Examiner', '--case', 'C-2024-17'])
    jsonl = run([command, 'recover', evidence, '--format', 'jsonl', '--jobs', '2', '-q'])
    recovered = [json.loads(line) for line in jsonl.stdout.decode().split('\n') if line]
    recovered = [line for line in recovered if line['kind'] == 'row']
    big_report = os.path.join(work, 'big.html')
    run([command, 'report', big, '--output', big_report])

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    profile = tempfile.mkdtemp(prefix='profile-', dir=work)
    for flag in ('--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                 '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--user-data-dir=' + profile, '--window-size=1400,1000'):
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # chromium's sandbox refuses to run as root
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    checks = Checks()
    js = driver.execute_script

    def database_section(path):
        for section in driver.find_elements(By.CSS_SELECTOR, 'section.database'):
            if section.find_element(By.CSS_SELECTOR, 'h2 .path').text == path:
                return section
        raise AssertionError('no section for ' + path)

    def table_section(database, name):
        for section in database.find_elements(By.CSS_SELECTOR, 'section.table'):
            if js('return arguments[0].querySelector("h3 .name").textContent', section) == name:
                return section
        raise AssertionError('no table ' + name)

    def rows_of(path, table):
        return [r for r in recovered if r['file'] == path and r['table'] == table]

    def view(section):
        return section.find_element(By.CSS_SELECTOR, '.rows-view')

    def rendered_column(section, label):
        labels = js('return Array.from(arguments[0].querySelectorAll("thead th"))'
                    '.map(th => th.textContent)', section)
        at = labels.index(label)
        return js('return Array.from(arguments[0].querySelectorAll("tbody tr"))'
                  '.map(tr => tr.children[arguments[1]].textContent)', section, at)

    def set_filter(section, text):
        box = section.find_element(By.CSS_SELECTOR, '.toolbar input[type=search]')
        box.clear()
        box.send_keys(text)
        js('arguments[0].dispatchEvent(new Event("change"))', box)

    def point_at_cell(grid, index):
        """Moves the pointer over cell `index` (from 0) of a grid; answers the tooltip's text."""
        columns = int(grid.get_attribute('data-columns'))
        cell = int(grid.get_attribute('data-cell'))
        gutter = int(grid.get_attribute('data-gutter'))
        row, column = divmod(index, columns)
        canvas = grid.find_elements(By.TAG_NAME, 'canvas')[row // 2000]
        y_in = (row % 2000) * cell + cell // 2
        js('var box = arguments[0].getBoundingClientRect();'
           'window.scrollBy(0, box.top + arguments[1] - window.innerHeight / 2);', canvas, y_in)
        box = js('var b = arguments[0].getBoundingClientRect(); return [b.left, b.top];', canvas)
        actions = ActionBuilder(driver)
        actions.pointer_action.move_to_location(int(box[0] + gutter + column * cell + cell // 2),
                                                int(box[1] + y_in))
        actions.perform()
        tooltip = driver.find_element(By.ID, 'tooltip')
        expect(tooltip.is_displayed(), 'no tooltip over cell %d' % index)
        return tooltip.text

    try:
        driver.get('file://' + report)

        def ready_without_errors():
            expect(js('return document.body.dataset.ready') == '1', 'the script did not finish')
            severe = [e for e in driver.get_log('browser') if e['level'] == 'SEVERE']
            expect(not severe, 'errors in the console: %s' % severe)
        checks.run('the report is drawn without an error', ready_without_errors)

        def case_header():
            header = driver.find_element(By.ID, 'case')
            expect('Complete' in header.find_element(By.CSS_SELECTOR, '.outcome').text,
                   'outcome')
            expect(js('return document.querySelector("#case .took").textContent').endswith(' s'),
                   'no duration')
            expect('T' in header.find_element(By.CSS_SELECTOR, '.started').text, 'no start')
            options_text = header.find_element(By.CSS_SELECTOR, '.options').text
            expect('format html' in options_text and 'jobs 2' in options_text, options_text)
            expect(header.find_element(By.CSS_SELECTOR, '.examiner').text == 'Ann Examiner',
                   'the examiner')
            expect(header.find_element(By.CSS_SELECTOR, '.case-id').text == 'C-2024-17', 'the case')
            rows = js('return Array.from(document.querySelectorAll("#case .evidence tbody tr"))'
                      '.map(tr => Array.from(tr.children).map(td => td.textContent))')
            listed = {row[1]: row for row in rows}
            for name in evidence_files:
                path = os.path.join(evidence, name)
                expect(path in listed, '%s is not in the case header: %s' % (path, list(listed)))
                row = listed[path]
                expect(row[5] == sha256(path), 'digest of ' + name)
                size = os.path.getsize(path)
                expect(row[3].replace(' ', '').startswith(str(size)), 'size of %s: %s' % (name, row[3]))
            expect(listed[calls + '-wal'][2] == 'wal', 'the log is not named as the log')
        checks.run('the case header names every evidence file with its size and SHA-256',
                   case_header)

        def counts_match_jsonl():
            for path in (phone, calls, notes, hostile):
                section = database_section(path)
                lines = js('return Array.from(arguments[0].querySelectorAll('
                           '".summary table.counts")[0].querySelectorAll("tbody tr"))'
                           '.map(tr => Array.from(tr.children).map(c => c.textContent))',
                           section)
                header = js('return Array.from(arguments[0].querySelectorAll('
                            '".summary table.counts")[0].querySelectorAll("thead tr")[1]'
                            '.children).map(c => c.textContent)', section)
                expect(lines, 'no counts for ' + path)
                for line in lines:
                    table = line[0]
                    expected = rows_of(path, table)
                    expect(int(line[1]) == len(expected),
                           '%s %s: %s rows shown, %d in jsonl' % (path, table, line[1], len(expected)))
                    for i, region in enumerate(header[:6]):
                        n = sum(1 for r in expected if r['region'] == region)
                        expect(int(line[2 + i]) == n, '%s %s %s' % (path, table, region))
                    rows_view = view(table_section(section, table))
                    expect(rows_view.get_attribute('data-total') == str(len(expected)),
                           'rows of %s in the page' % table)
            tables = set(r['table'] for r in rows_of(phone, 'drafts'))
            expect(tables, 'the dropped table came back in jsonl')
            said = database_section(phone).find_element(By.CSS_SELECTOR, '.notes').text
            expect('drafts' in said, 'the dropped table is not named: ' + said)
        checks.run('the counts by region and the rows equal the jsonl of the same databases',
                   counts_match_jsonl)

        def rows_and_filter():
            section = table_section(database_section(phone), 'message')
            rows_view = view(section)
            total = int(rows_view.get_attribute('data-total'))
            expect(total >= 40, '%d message rows' % total)
            expect(int(rows_view.get_attribute('data-rendered')) == min(100, total), 'rendered')
            bodies = [r['values'][2] for r in rows_of(phone, 'message')
                      if isinstance(r['values'][2], str)]
            token = re.search(r'tok\d+x', [b for b in bodies if len(b) < 100][-1]).group(0)
            set_filter(section, token)
            expect(rows_view.get_attribute('data-shown') == '1', 'filter on ' + token)
            body = rendered_column(section, 'body')
            expect(len(body) == 1 and 'message %s ' % token in body[0], body)
            token = re.search(r'tok\d+x', [b for b in bodies if len(b) > 400][0]).group(0)
            set_filter(section, token)
            expect(rows_view.get_attribute('data-shown') == '1', 'filter on ' + token)
            expect('show all' in rendered_column(section, 'body')[0], 'a long text is folded')
            set_filter(section, 'no such text anywhere')
            expect(rows_view.get_attribute('data-shown') == '0', 'a filter that matches nothing')
            set_filter(section, '')
            expect(rows_view.get_attribute('data-shown') == str(total), 'filter cleared')
            labels = [b.text for b in section.find_elements(By.CSS_SELECTOR, 'thead th button')]
            expect({'_dbs_rowid', '_dbs_status', '_dbs_certainty', '_dbs_where'} <= set(labels),
                   'columns: %s' % labels)
            shown = set(rendered_column(section, '_dbs_certainty'))
            expected = set(r['certainty'] for r in rows_of(phone, 'message'))
            expect(shown and shown <= expected, 'certainties shown: %s' % shown)
        checks.run('the rows are shown and a filter narrows them', rows_and_filter)

        def heading(section, label):
            return [b for b in section.find_elements(By.CSS_SELECTOR, 'thead th button')
                    if b.text == label][0]

        def sorting():
            section = table_section(database_section(phone), 'message')
            # The provenance unfolds into a column for each of its fields.
            section.find_element(By.CSS_SELECTOR, '.provenance-toggle').click()
            heading(section, '_dbs_offset').click()
            offsets = [int(x) for x in rendered_column(section, '_dbs_offset')]
            expect(offsets == sorted(offsets), 'ascending: %s' % offsets[:10])
            heading(section, '_dbs_offset').click()
            offsets = [int(x) for x in rendered_column(section, '_dbs_offset')]
            expect(offsets == sorted(offsets, reverse=True), 'descending: %s' % offsets[:10])
            labels = [b.text for b in section.find_elements(By.CSS_SELECTOR, 'thead th button')]
            expect({'_dbs_reasons', '_dbs_region', '_dbs_image', '_dbs_also', '_dbs_show'}
                   <= set(labels), labels)
            # Each row's show line names the evidence as the run did, and the row's own page and
            # offset.
            pages = rendered_column(section, '_dbs_page')
            shows = rendered_column(section, '_dbs_show')
            for page, offset, show in zip(pages, offsets, shows):
                expect(show.startswith('dbsalvage show %s --page %s --offset %s'
                                       % (phone, page, offset)), show)
            section.find_element(By.CSS_SELECTOR, '.provenance-toggle').click()
            labels = [b.text for b in section.find_elements(By.CSS_SELECTOR, 'thead th button')]
            expect('_dbs_offset' not in labels and '_dbs_where' in labels, 'folded: %s' % labels)
        checks.run('the provenance unfolds, and a click on a heading sorts the rows', sorting)

        def page_map():
            grid = database_section(phone).find_element(By.CSS_SELECTOR, '.page-map .grid')
            engine = sqlite3.connect('file:%s?mode=ro' % phone, uri=True)
            pages = engine.execute('PRAGMA page_count').fetchone()[0]
            engine.close()
            expect(grid.get_attribute('data-drawn') == '1', 'not drawn')
            expect(grid.get_attribute('data-cells') == str(pages), 'cells: one per page')
            expect(int(grid.get_attribute('data-marked')) >= 3, 'cells with rows are marked')
            colours = js('var c = arguments[0].querySelector("canvas");'
                         'var d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;'
                         'var seen = {}, painted = 0;'
                         'for (var i = 0; i < d.length; i += 4) {'
                         '  var k = d[i] + "," + d[i+1] + "," + d[i+2]; seen[k] = 1;'
                         '  if (k !== "255,255,255") ++painted; }'
                         'return [Object.keys(seen).length, painted];', grid)
            expect(colours[0] >= 5 and colours[1] > 1000, 'the canvas is not painted: %s' % colours)
            database_section(phone).find_element(By.CSS_SELECTOR, '.page-map').screenshot(
                os.path.join(build, 'report-page-map.png'))
        checks.run('the page map has a cell per page, painted and marked', page_map)

        def hover_and_links():
            database = database_section(phone)
            grid = database.find_element(By.CSS_SELECTOR, '.page-map .grid')
            row = rows_of(phone, 'message')[0]
            text = point_at_cell(grid, row['page'] - 1)
            expect(('page %d' % row['page']) in text and 'recovered row' in text, text)
            expect('message' in text, 'the rows from the page are named: ' + text)
            section = table_section(database, 'message')
            link = section.find_element(By.CSS_SELECTOR, 'tbody tr td a.place')
            page = int(link.text)
            link.click()
            expect(grid.get_attribute('data-highlight') == str(page), 'the row links to its cell')
            listed = database.find_element(By.CSS_SELECTOR, '.cell-rows')
            expect(('page %d' % page) in listed.text, listed.text)
            listed.find_element(By.CSS_SELECTOR, 'a.place').click()
            rows_view = view(section)
            shown = int(rows_view.get_attribute('data-shown'))
            expect(shown == sum(1 for r in rows_of(phone, 'message')
                                if any(p['page'] == page and p['image'] == 'main'
                                       for p in [r] + r['also'])) and shown > 0,
                   'the cell leads to its rows: %d' % shown)
            expect(section.find_element(By.CSS_SELECTOR, '.chip').is_displayed(), 'no chip')
            section.find_element(By.CSS_SELECTOR, '.chip button').click()
        checks.run('a cell names its page and rows; a row leads to its cell and back',
                   hover_and_links)

        def log_frames():
            database = database_section(calls)
            grids = database.find_elements(By.CSS_SELECTOR, '.page-map .grid')
            expect(len(grids) == 2, 'the log has a grid of its own')
            frames = (os.path.getsize(calls + '-wal') - 32) // (24 + 4096)
            expect(grids[1].get_attribute('data-cells') == str(frames), 'a cell per frame')
            in_log = [p for r in rows_of(calls, 'call') for p in [r] + r['also']
                      if p['image'] == 'wal']
            expect(in_log, 'no row came from the log')
            marked = set(p['frame'] for p in in_log)
            expect(int(grids[1].get_attribute('data-marked')) == len(marked), 'frames marked')
            text = point_at_cell(grids[1], in_log[0]['frame'] - 1)
            expect('frame %d' % in_log[0]['frame'] in text and 'committed' in text and
                   'recovered row' in text, text)
        checks.run('the log has a cell per frame', log_frames)

        def journal_records():
            database = database_section(notes)
            grids = database.find_elements(By.CSS_SELECTOR, '.page-map .grid')
            expect(len(grids) == 2, 'the journal has a grid of its own')
            facts = json.loads(run([command, 'info', notes, '--json']).stdout)
            expect(grids[1].get_attribute('data-cells') == str(facts['journal_read']['records']),
                   'a cell per record')
            in_journal = [p for r in rows_of(notes, 'notes') for p in [r] + r['also']
                          if p['image'] == 'journal']
            expect(in_journal, 'no row came from the journal')
            marked = set(p['frame'] for p in in_journal)
            expect(int(grids[1].get_attribute('data-marked')) == len(marked), 'records marked')
            text = point_at_cell(grids[1], in_journal[0]['frame'] - 1)
            expect('journal record %d' % in_journal[0]['frame'] in text and 'recovered row' in text,
                   text)
        checks.run('the journal has a cell per record', journal_records)

        def nothing_runs():
            try:
                driver.switch_to.alert
                raise AssertionError('a dialog opened')
            except NoAlertPresentException:
                pass
            expect(js('return window.__pwned === undefined'), 'a marker was set')
            expect(driver.title == 'dbsalvage report', 'the title changed: ' + driver.title)
            expect(js('return document.querySelectorAll("img, iframe, svg, object, embed, link,'
                      ' video, audio, form, base, meta[http-equiv=refresh], style").length') == 1,
                   'an element from the data')  # the report's own style element only
            scripts = js('return Array.from(document.scripts).map(s => s.type || "script")')
            expect(scripts.count('script') == 1, 'scripts: %s' % scripts)
            database = database_section(hostile)
            expect(js('return arguments[0].querySelector("h2 .path").textContent', database)
                   == hostile, 'the file name')
            section = table_section(database, HOSTILE_TABLE)
            headings = js('return Array.from(arguments[0].querySelectorAll("thead th"))'
                          '.map(th => th.textContent)', section)
            expect(HOSTILE_COLUMN in headings, 'the column name: %s' % headings)
            shown = js('return Array.from(arguments[0].querySelectorAll("td.value"))'
                       '.map(td => td.textContent)', section)
            found = [r['values'][1] for r in rows_of(hostile, HOSTILE_TABLE)
                     if isinstance(r['values'][1], str)]
            expect(set(found) == set(values), 'recovered: %s' % (set(values) - set(found)))
            for value in found:
                expect(any(value in text or value[:240] in text for text in shown),
                       'not shown as text: %r' % value)
            notes = [text for text in shown if 'line separator' in text]
            expect(notes and all('\\u2028' in text for text in notes),
                   'the line separator is shown as an escape: %s' % notes[:1])
            time.sleep(0.5)
            expect(not Requests.seen, 'requests reached the server: %s' % Requests.seen)
        checks.run('script-like values run nothing, load nothing and show as text', nothing_runs)

        def policy_refuses():
            outcome = driver.execute_async_script(
                'var done = arguments[arguments.length - 1], refused = [];'
                'document.addEventListener("securitypolicyviolation",'
                '  function (e) { refused.push(e.violatedDirective); });'
                'var img = document.createElement("img"); img.src = arguments[0] + "/probe.png";'
                'document.body.appendChild(img);'
                'var s = document.createElement("script"); s.textContent = "window.__probe = 1";'
                'document.body.appendChild(s);'
                'var l = document.createElement("link"); l.rel = "stylesheet";'
                'l.href = arguments[0] + "/probe.css"; document.head.appendChild(l);'
                'setTimeout(function () { done([refused, window.__probe === undefined]); }, 700);',
                url)
            expect(outcome[1], 'a script added by hand ran')
            directives = ' '.join(outcome[0])
            for kind in ('img-src', 'script-src', 'style-src'):
                expect(kind in directives, 'no %s refusal: %s' % (kind, outcome[0]))
            expect(not Requests.seen, 'requests reached the server: %s' % Requests.seen)
        checks.run('the page policy refuses what an escaping slip would add', policy_refuses)

        def fits_the_window():
            width = js('return [document.documentElement.scrollWidth, window.innerWidth]')
            expect(width[0] <= width[1], 'the page is %d pixels wide in a window of %d' % tuple(width))
            section = table_section(database_section(phone), 'message')
            # The provenance folded, the first value stands within the first third of the window
            # (its 14 fields unfolded took 750 pixels).
            first = js('var table = arguments[0].querySelector("table.rows");'
                       'var th = table.querySelector("th.value-column");'
                       'return th.getBoundingClientRect().left - table.getBoundingClientRect().left',
                       section)
            expect(first < 1400 / 3, 'the first value is %d pixels in' % first)
        checks.run('the report fits a window of 1,400 pixels', fits_the_window)

        def times_and_terms():
            section = table_section(database_section(phone), 'message')
            dates = js('return Array.from(arguments[0].querySelectorAll("td.value .date"))'
                       '.map(d => [d.textContent, d.title])', section)
            expect(dates and all(d[0].startswith('2023-11-14T') and d[1] == 'read as unix-seconds'
                                 for d in dates), 'dates: %s' % dates[:3])
            terms = js('return Array.from(document.querySelectorAll("#terms dt"))'
                       '.map(dt => dt.textContent)')
            for word in ('region', 'image', 'status', 'attribution', 'certainty', 'times'):
                expect(any(word in term for term in terms), 'no explanation of %s: %s' % (word, terms))
        checks.run('times show their dates and the terms are explained', times_and_terms)

        def prints_every_row():
            driver.set_window_size(800, 1000)
            driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'media': 'print'})
            try:
                time.sleep(0.3)
                expect(js('return document.body.dataset.printing') == '1', 'not laid out for print')
                views = js('return Array.from(document.querySelectorAll(".rows-view"))'
                           '.map(v => [v.dataset.total, v.dataset.rendered])')
                expect(all(v[0] == v[1] for v in views), 'rows left out in print: %s' % views)
                expect(js('return getComputedStyle(document.querySelector(".toolbar")).display')
                       == 'none', 'the toolbar prints')
                # No table wider than the page: every value wraps within it.
                wider = js('return Array.from(document.querySelectorAll("table.rows")).filter('
                           't => t.scrollWidth > t.parentNode.clientWidth + 1).length')
                expect(wider == 0, '%d tables are wider than the page' % wider)
                expect(js('return document.documentElement.scrollWidth <= window.innerWidth'),
                       'the page is wider than the paper')
                pdf = driver.execute_cdp_cmd('Page.printToPDF', {})
                expect(len(pdf.get('data', '')) > 10000, 'nothing printed')
            finally:
                driver.execute_cdp_cmd('Emulation.setEmulatedMedia', {'media': ''})
                driver.set_window_size(1400, 1000)
            time.sleep(0.3)
            expect(js('return document.body.dataset.printing') == '0', 'still laid out for print')
        checks.run('print lays out every row within the page', prints_every_row)

        def big_map():
            driver.get('file://' + big_report)
            expect(js('return document.body.dataset.ready') == '1', 'not drawn')
            grid = driver.find_element(By.CSS_SELECTOR, '.page-map .grid')
            engine = sqlite3.connect('file:%s?mode=ro' % big, uri=True)
            pages = engine.execute('PRAGMA page_count').fetchone()[0]
            engine.close()
            expect(pages > 100000, '%d pages' % pages)
            expect(grid.get_attribute('data-cells') == str(pages), 'a cell per page')
            cell = int(grid.get_attribute('data-cell'))
            expect(cell >= 4, 'cells of %d pixels cannot be pointed at' % cell)
            sizes = js('return Array.from(arguments[0].querySelectorAll("canvas"))'
                       '.map(c => [c.width, c.height])', grid)
            expect(all(w <= 2000 and h <= 16384 for w, h in sizes), sizes)
            text = point_at_cell(grid, pages - 1)
            expect(('page %d ' % pages) in text, text)
            grid.screenshot(os.path.join(build, 'report-page-map-100k.png'))
        checks.run('a page map of 100,000 pages is drawn with cells one can point at', big_map)

        def evidence_untouched():
            after = {name: sha256(os.path.join(evidence, name))
                     for name in sorted(os.listdir(evidence))}
            expect(after == before, 'the evidence changed')
        checks.run('the evidence is left as it was', evidence_untouched)
    finally:
        driver.quit()
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    if checks.failures:
        print('%d failed: %s' % (len(checks.failures), ', '.join(checks.failures)))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
