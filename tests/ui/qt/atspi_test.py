"""Reads the running main window through the AT-SPI bus, as a screen reader does.

Every control's role, name, description and label; rows 0 and 999,999 of the library; then
presses the scan button through its Action interface and reads the new counts, counting how
often each counter told of a new name. Exits 0 when all is as expected, 1 with the differences.
Arguments: the program's name on the bus, the library's first and last rows, the counts the
scan is to show (search, scan).
"""

import sys
import time

import pyatspi
from gi.repository import GLib

app_name, first_row, last_row, searched, kept = sys.argv[1:6]

EXCLUSION_LABEL = ('Исключаемые папки или любые символы например если добавить "noscan" то исключаются '
                   'все файлы или папки в которых присутствует "noscan"')
# role, name, description, the name of its label ('' for none)
EXPECTED = [
    ('label', 'Сканируемая папка', '', ''),
    ('text', 'Сканируемая папка', 'F4: выбрать папку', 'Сканируемая папка'),
    ('push button', 'Выбрать сканируемую папку', 'F4 в поле папки', ''),
    ('push button', 'Сохранить сканируемую папку', '', ''),
    ('list', 'Библиотека mp3', '', ''),
    ('push button', 'Сканирование Mp3 ', '', ''),
    ('push button', 'Сохранить библиотеку mp3', '', ''),
    ('label', 'Search', '', ''),
    ('label', 'Search', '', 'Search'),
    ('label', 'Scan', '', ''),
    ('label', 'Scan', '', 'Scan'),
    ('label', EXCLUSION_LABEL, '', ''),
    ('text', EXCLUSION_LABEL, '', EXCLUSION_LABEL),
    ('push button', 'Добавить папку', '', ''),
    ('push button', 'Сохранить исключаемые папки', '', ''),
    ('label', 'Сгенерированый m3u', '', ''),
    ('list', 'Сгенерированый m3u', '', ''),
    ('text', 'Сколько генерировать песен', '', 'Сколько генерировать песен'),
    ('label', 'Сколько генерировать песен', '', ''),
    ('push button', 'Генерировать m3u ', '', ''),
    ('push button', 'Запустить m3u', '', ''),
    ('check box', 'Запустить m3u после генерации', '', ''),
    ('check box', 'Выйти из программы после запуска ', '', ''),
    ('menu item', 'Помощь', '', ''),
    ('menu item', 'О программе', '', ''),
]
# What each label says it labels (LABEL_FOR), by the label's name.
LABELS_FOR = {
    'Сканируемая папка': 'text',
    EXCLUSION_LABEL: 'text',
    'Сгенерированый m3u': 'list',
    'Сколько генерировать песен': 'text',
}

problems = []


def pump(seconds):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def find_app():
    for _ in range(300):
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == app_name:
                for window in app:
                    # The main window, the only one open at start, whatever its design calls it.
                    if window is not None and window.getRoleName() == 'frame':
                        return window
        time.sleep(0.1)
    sys.exit('the main window of %s never showed on the accessibility bus' % app_name)


def related(node, kind):
    for relation in node.getRelationSet():
        if relation.getRelationType() == kind:
            return [relation.getTarget(i) for i in range(relation.getNTargets())]
    return []


def controls(window):
    """Every control under the window, lists not entered."""
    found = []

    def walk(node):
        for child in node:
            if child is None:
                continue
            role = child.getRoleName()
            if role in ('label', 'text', 'push button', 'list', 'check box', 'menu item'):
                found.append(child)
            if role not in ('list', 'menu item'):
                walk(child)

    walk(window)
    return found


window = find_app()
nodes = controls(window)
seen = []
for node in nodes:
    labels = related(node, pyatspi.RELATION_LABELLED_BY)
    seen.append((node.getRoleName(), node.name, node.description, labels[0].name if labels else ''))
    if node.getRoleName() == 'label' and node.name in LABELS_FOR:
        targets = related(node, pyatspi.RELATION_LABEL_FOR)
        if [t.getRoleName() for t in targets] != [LABELS_FOR[node.name]]:
            problems.append('label %r labels %r' % (node.name, [(t.getRoleName(), t.name) for t in targets]))
for control in EXPECTED:
    if control not in seen:
        problems.append('missing %r' % (control,))
for control in seen:
    if control not in EXPECTED:
        problems.append('not expected %r' % (control,))
    if control[1] == '':
        problems.append('unnamed %r' % (control,))

lists = [node for node in nodes if node.getRoleName() == 'list']
library = lists[0]
if library.childCount != 1000000:
    problems.append('the library has %d rows' % library.childCount)
else:
    rows = {0: first_row, 999999: last_row}
    for index, text in rows.items():
        row = library.getChildAtIndex(index)
        if row is None or row.name != text or row.getRoleName() != 'list item':
            problems.append('row %d reads %r' % (index, None if row is None else (row.getRoleName(), row.name)))

counters = [node for node in nodes if node.getRoleName() == 'label' and node.name in ('Search', 'Scan')
            and related(node, pyatspi.RELATION_LABELLED_BY)]
told = {}


def on_name(event):
    for counter in counters:
        if event.source == counter:
            told[counter.name.split(':')[0]] = told.get(counter.name.split(':')[0], 0) + 1


pyatspi.Registry.registerEventListener(on_name, 'object:property-change:accessible-name')
pump(0.5)
told.clear()
scan = [node for node in nodes if node.getRoleName() == 'push button' and node.name == 'Сканирование Mp3 '][0]
action = scan.queryAction()
press = [i for i in range(action.nActions) if action.getName(i) == 'Press']
if not press:
    problems.append('the scan button has no Press action')
else:
    action.doAction(press[0])
want = ['Search: ' + searched, 'Scan: ' + kept]
for _ in range(600):
    pump(0.05)
    if [counter.name for counter in counters] == want:
        break
pump(0.5)
if [counter.name for counter in counters] != want:
    problems.append('the counters read %r after the scan' % [counter.name for counter in counters])
if told != {'Search': 1, 'Scan': 1}:
    problems.append('the counters told of their names %r times' % told)
if library.childCount != int(kept):
    problems.append('the library has %d rows after the scan' % library.childCount)

# What a screen reader hears, control by control.
for role, name, description, label in seen:
    print('%-12s | %s | %s | %s' % (role, name, description, label))
print('library rows: %d; counters after the scan: %s; told %r' % (library.childCount, [c.name for c in counters], told))
for problem in problems:
    print('PROBLEM:', problem)
sys.exit(1 if problems else 0)
