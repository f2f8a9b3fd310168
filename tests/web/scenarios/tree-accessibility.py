#!/usr/bin/python3
"""Reads the workbench's address-space tree over AT-SPI, as a screen reader does, once the page's title says it
is ready: a tree named "Address space" whose items carry their display names, levels, places and expanded
states. When it reads right, the Server item is selected through its accessible action, which the page sees.
Prints one verdict line, "TREE ACCESSIBILITY PASS: ..." or "TREE ACCESSIBILITY FAIL: ..."."""
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

READY_TITLE = 'zenk-tree-ready'
WAIT_SECONDS = 150
CONTAINERS = {'application', 'frame', 'filler', 'scroll pane', 'panel'}


def document():
    """The page's document, looked for below the desktop's applications; None while there is none."""
    desktop = Atspi.get_desktop(0)
    stack = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    while stack:
        node = stack.pop()
        try:
            if node is None:
                continue
            if node.get_role_name() == 'document web':
                return node
            if node.get_role_name() in CONTAINERS:
                stack.extend(node.get_child_at_index(k) for k in range(node.get_child_count()))
        except gi.repository.GLib.Error:
            continue
    return None


def descendants(node):
    out = []
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            out.append(child)
            out.extend(descendants(child))
    return out


def states(node):
    return {state.value_nick for state in node.get_state_set().get_states()}


def check():
    deadline = time.time() + WAIT_SECONDS
    doc = None
    while time.time() < deadline:
        doc = document()
        if doc is not None and doc.get_name() == READY_TITLE:
            break
        time.sleep(0.5)
    else:
        return 'the page did not say it was ready (is the accessibility bus reaching the program?)'
    trees = [node for node in descendants(doc) if node.get_role_name() == 'tree']
    if not trees:
        roles = sorted({node.get_role_name() for node in descendants(doc)})
        return f'no tree in the page, only {", ".join(roles)}'
    tree = trees[0]
    if tree.get_name() != 'Address space':
        return f'the tree is named {tree.get_name()!r}'
    items = [tree.get_child_at_index(i) for i in range(tree.get_child_count())]
    if [item.get_name() for item in items[:2]] != ['Root', 'Objects']:
        return f'the tree begins with {[item.get_name() for item in items[:2]]}, not Root and Objects'
    if any(item.get_role_name() != 'tree item' for item in items):
        return 'the tree holds ' + ', '.join(sorted({item.get_role_name() for item in items}))
    by_name = {item.get_name(): item for item in items}
    # Root and the expanded Objects folder, and three rows below them, with their level, place and states.
    expected = {
        'Root': ('1', True),
        'Objects': ('2', True),
        'Server': ('3', False),
        'Types': ('2', False),
        'Views': ('2', False),
    }
    for name, (level, expanded) in expected.items():
        item = by_name.get(name)
        if item is None:
            return f'no item named {name!r} among {sorted(by_name)}'
        attributes = item.get_attributes()
        if attributes.get('level') != level:
            return f'{name} is at level {attributes.get("level")}, not {level}'
        if not attributes.get('posinset') or not attributes.get('setsize'):
            return f'{name} has no place in its set: {attributes}'
        item_states = states(item)
        if 'expandable' not in item_states or ('expanded' in item_states) != expanded:
            return f'{name} is {"not " if expanded else ""}expanded, states {sorted(item_states)}'
    server = by_name['Server']
    if 'Action' not in server.get_interfaces() or Atspi.Action.get_n_actions(server) == 0 or not Atspi.Action.do_action(server, 0):
        return 'the Server item has no action that selects it'
    return None


problem = check()
print(f'TREE ACCESSIBILITY FAIL: {problem}' if problem else
      'TREE ACCESSIBILITY PASS: a tree of named items with levels, places and expanded states; selected through an action',
      flush=True)
sys.exit(1 if problem else 0)
