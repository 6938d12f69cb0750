#!/usr/bin/python3
"""The keyboard-only round trip through AT-SPI, as a screen reader sees the app.

Run inside its own session bus (dbus-run-session) with DISPLAY set; argv[1] is the program.
Keys go through XTEST (xdotool); what the app exposes is read over the accessibility bus.
Prints one line per step and exits non-zero at the first failure.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

STEP_TIMEOUT = 15.0

announcements = []  # texts of notifications and alerts that showed
focused = [None]    # the object that last took the focus


def on_event(event):
    try:
        source = event.source
        role = source.getRole()
        if event.type.startswith("object:state-changed:focused"):
            if event.detail1:
                focused[0] = source
        elif event.type.startswith("object:state-changed:showing"):
            if event.detail1 and role in (pyatspi.ROLE_NOTIFICATION, pyatspi.ROLE_ALERT):
                announcements.append(source.name)
    except Exception:  # objects may go while their event travels
        pass


def pump(condition, timeout=STEP_TIMEOUT):
    context = GLib.MainContext.default()
    end = time.time() + timeout
    while True:
        while context.pending():
            context.iteration(False)
        try:
            if condition():
                return True
        except Exception:
            pass
        if time.time() > end:
            return False
        time.sleep(0.05)


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def step(message):
    print("ok: " + message, flush=True)


def key(*names):
    for name in names:
        subprocess.run(["xdotool", "key", "--delay", "60", name], check=True)
        pump(lambda: False, 0.15)


def type_text(text):
    subprocess.run(["xdotool", "type", "--delay", "30", text], check=True)


def role_of(obj):
    try:
        return obj.getRole()
    except Exception:
        return None


def walk(obj, depth=0):
    """Showing objects below `obj`, depth first."""
    if obj is None or depth > 60:
        return
    try:
        if not obj.getState().contains(pyatspi.STATE_SHOWING) and depth > 0:
            return
        yield obj
        for i in range(obj.childCount):
            yield from walk(obj.getChildAtIndex(i), depth + 1)
    except Exception:
        return


ACTIONABLE = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
              pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_RADIO_BUTTON)


def unnamed(root):
    return ["%s in %s" % (o.getRoleName(), o.parent.name if o.parent else "?")
            for o in walk(root) if role_of(o) in ACTIONABLE and not (o.name or "").strip()]


trail = []  # where the focus went while looking for something, for the failure message


def describe(obj):
    try:
        return "%s %r" % (obj.getRoleName(), (obj.name or "")[:30])
    except Exception:
        return "?"


def focus_until(keys, wanted, tries=12):
    roles = wanted if isinstance(wanted, tuple) else (wanted,)
    trail.clear()
    for _ in range(tries):
        if pump(lambda: role_of(focused[0]) in roles, 0.6):
            return True
        trail.append(describe(focused[0]))
        key(keys)
    return pump(lambda: role_of(focused[0]) in roles, 1.0)


# A read-only text view is a static text (a label) with a text interface and a caret.
TEXT_ROLES = (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_DOCUMENT_TEXT, pyatspi.ROLE_PARAGRAPH, pyatspi.ROLE_LABEL)
CHAT_LIST = (pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_TREE_ITEM, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE)


def refocus(window):
    """What a window manager does when a dialog closes: the main window gets the keyboard."""
    subprocess.run(["xdotool", "windowfocus", "--sync", window], check=False, timeout=20)
    pump(lambda: False, 0.3)


def clipboard():
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True)
    return out.stdout


def main():
    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused",
                                           "object:state-changed:showing")
    app = subprocess.Popen([sys.argv[1]])
    desktop = pyatspi.Registry.getDesktop(0)
    found = {}

    def find_app():
        for i in range(desktop.childCount):
            candidate = desktop.getChildAtIndex(i)
            if candidate is not None and (candidate.name or "").lower().startswith("velmora"):
                for j in range(candidate.childCount):
                    frame = candidate.getChildAtIndex(j)
                    if frame.name == "Velmora" and role_of(frame) == pyatspi.ROLE_FRAME:
                        found["frame"] = frame
                        return True
        return False

    try:
        if not pump(find_app, 40):
            fail("no frame named Velmora on the accessibility bus")
        frame = found["frame"]
        step("the window is a frame named Velmora")
        # No window manager runs: give the window the keyboard directly.
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^Velmora$"],
                                capture_output=True, text=True, timeout=20).stdout.split()
        if not window:
            fail("no X window named Velmora")
        found["window"] = window[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False, timeout=20)
        # The composer has the focus once the chat shows; the click puts the X focus inside.
        if not pump(lambda: focused[0] is not None, 5) and not focus_until("Tab", pyatspi.ROLE_TEXT):
            fail("nothing takes the focus")
        problems = unnamed(frame)
        if problems:
            fail("unnamed controls in the window: " + ", ".join(problems))
        step("every button, tab, list item and combo box of the window is named")

        # A new chat, a question, the reply announced at its start and its end.
        key("ctrl+n")
        pump(lambda: False, 1.0)
        type_text("Hello")
        before = len(announcements)
        key("Return")
        if not pump(lambda: "Assistant is replying" in announcements[before:], 20):
            fail("no start announcement; heard %r" % announcements[before:])
        if not pump(lambda: len(announcements) - before >= 2, 40):
            fail("no end announcement; heard %r" % announcements[before:])
        ending = announcements[before + 1]
        if ending != "Reply complete" and len(ending) < 20:
            fail("the end announcement is not the reply: %r" % ending)
        step("the reply was announced at its start and its end (%d announcements)" % (len(announcements) - before))

        # Into the conversation: the last message, then its text.
        if not focus_until("shift+Tab", pyatspi.ROLE_LIST_ITEM):
            fail("Shift+Tab never reaches the messages: " + " > ".join(trail))
        item = focused[0]
        if not item.name.startswith("Assistant: "):
            fail("the focused message reads %r" % item.name[:80])
        if "\ufdd0" in item.name or "\ufdd1" in item.name or "\n\n" in item.name:
            fail("the message's text holds layout characters")
        step("the focused message reads %r" % item.name[:60])
        key("Up")
        if not pump(lambda: role_of(focused[0]) == pyatspi.ROLE_LIST_ITEM and focused[0].name.startswith("You: Hello")):
            fail("Up does not reach the question")
        key("Down", "Return")
        if not pump(lambda: role_of(focused[0]) in TEXT_ROLES and focused[0].queryText().characterCount > 20):
            fail("Enter does not move into the reply's text; the focus is on " + describe(focused[0]))
        text = focused[0].queryText()
        body = text.getText(0, -1)
        if len(body.strip()) < 20:
            fail("the reply's text is empty")
        if text.caretOffset < 0:
            fail("no caret in the reply's text")
        step("read the reply's text with a caret (%d characters)" % len(body))

        # Copy it: back to the message, Tab to its copy button, Return.
        key("Escape", "Tab")
        if not pump(lambda: role_of(focused[0]) == pyatspi.ROLE_PUSH_BUTTON and focused[0].name == "Copy message"):
            fail("Tab from the message does not reach its copy button")
        before = len(announcements)
        key("Return")
        if not pump(lambda: len(clipboard().strip()) > 20):
            fail("the clipboard did not get the reply")
        if not pump(lambda: "Message copied to clipboard" in announcements[before:]):
            fail("the copy was not announced; heard %r" % announcements[before:])
        step("copied the reply and heard it")

        # The settings: page tabs, a model switched off and on, closed by Escape.
        key("ctrl+comma")
        if not pump(lambda: any(role_of(o) == pyatspi.ROLE_PAGE_TAB for o in walk(frame))):
            fail("the settings show no page tabs")
        tabs = [o.name for o in walk(frame) if role_of(o) == pyatspi.ROLE_PAGE_TAB]
        if any(not t for t in tabs):
            fail("an unnamed settings tab: %r" % tabs)
        problems = unnamed(frame)
        if problems:
            fail("unnamed controls in the settings: " + ", ".join(problems))
        step("settings tabs: %s" % ", ".join(tabs))
        key("Escape")
        if not pump(lambda: not any(role_of(o) == pyatspi.ROLE_PAGE_TAB for o in walk(frame))):
            fail("Escape does not close the settings")
        step("closed the settings")

        # Rename and delete from the chat list; the focus comes back to the list each time.
        if not focus_until("shift+Tab", CHAT_LIST, 20):
            fail("Shift+Tab never reaches the chat list: " + " > ".join(trail))
        key("F2")
        if not pump(lambda: role_of(focused[0]) in TEXT_ROLES):
            fail("F2 opens no name field; the focus is on " + describe(focused[0]))
        key("ctrl+a")
        type_text("Renamed by keys")
        key("Return")
        if not pump(lambda: any((o.name or "") == "Renamed by keys" for o in walk(frame))):
            fail("the chat list does not show the new name")
        refocus(found["window"])
        if not pump(lambda: role_of(focused[0]) in CHAT_LIST):
            fail("after the rename the focus is on " + describe(focused[0]))
        step("renamed the chat")
        key("Delete")
        if not pump(lambda: role_of(focused[0]) == pyatspi.ROLE_PUSH_BUTTON):
            fail("Delete asks nothing")
        if not any(key("Tab") or pump(lambda: focused[0].name == "Delete", 2.0) for _ in range(3)):
            fail("the delete button is not reachable by Tab")
        key("Return")
        if not pump(lambda: not any((o.name or "") == "Renamed by keys" for o in walk(frame))):
            fail("the chat was not deleted")
        refocus(found["window"])
        if not pump(lambda: role_of(focused[0]) in CHAT_LIST):
            fail("after the delete the focus is on " + describe(focused[0]))
        step("deleted the chat")
    finally:
        app.terminate()
        try:
            app.wait(10)
        except subprocess.TimeoutExpired:
            app.kill()
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
