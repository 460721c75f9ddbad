"""The patched sample page in headless Chromium: the page script loads, the strategy list and
the "+" controls reveal and add the progression inputs, block removal keeps the page whole."""

import sys

import pytest

from installer_support import RESET_ANCHOR, import_installer

# The page runs in the same browser whatever platform patched it: these tests drive Debian's
# Chromium through Playwright, which the Windows leg (wine, no browser) does not have.
pytestmark = pytest.mark.skipif(
    sys.platform == "win32", reason="browser tests run on the Linux leg only: no browser under wine"
)

GROUPS = (1, 2, 3)


def group(page, g):
    return page.locator(f"#ORV-prog-container-group-{g}")


def visible_groups(page):
    return [g for g in GROUPS if group(page, g).is_visible()]


def placeholders(page, g):
    return group(page, g).locator("input").evaluate_all("els => els.map(e => e.placeholder)")


def flex_values(page, g):
    return (
        group(page, g)
        .locator(".input-row .input-row")
        .evaluate_all("els => els.map(e => e.style.flex)")
    )


def as_the_browser_keeps(page, flex):
    """What the page makes of a flex text when it is read back."""
    return page.evaluate(
        "t => { const d = document.createElement('div'); d.style.flex = t; return d.style.flex; }",
        flex,
    )


def plus(page, g, n=0):
    return group(page, g).locator("a.btn").nth(n)


def ancestry(page, selector):
    return page.eval_on_selector(
        selector,
        """e => {
        const path = [];
        for (; e; e = e.parentElement) path.push(e.tagName + (e.id ? "#" + e.id : ""));
        return path.join(" < ");
    }""",
    )


def test_patched_page_loads_without_errors(load_page, patched_frontend):
    page = load_page(patched_frontend)
    assert page.errors == []
    assert (
        page.evaluate(
            "[typeof orvaddContainer1, typeof orvaddContainer3, "
            "typeof toggleOrvantaOptions, typeof setRequired]"
        )
        == ["function"] * 4
    )
    assert page.locator("#option_menu_strategy option[value=Orvanta]").text_content() == "Orvanta"
    assert visible_groups(page) == []


def test_a_second_run_keeps_the_page_loading(installer, load_page, patched_frontend):
    assert import_installer(patched_frontend).returncode == 0
    assert load_page(patched_frontend).errors == []
    # What that check spares the page: the snippets inserted a second time.
    installer.add_code_after_three_lines(
        str(patched_frontend / "scripts.js"), installer.code4, RESET_ANCHOR
    )
    errors = load_page(patched_frontend).errors
    assert any("orvaddContainer1" in e and "already been declared" in e for e in errors), errors


def test_strategy_list_shows_and_hides_the_groups(load_page, patched_frontend):
    page = load_page(patched_frontend)
    page.select_option("#option_menu_strategy", "Orvanta")
    assert visible_groups(page) == [1]
    assert placeholders(page, 1) == ["Progression on 1st loss"]
    for _ in range(3):
        plus(page, 1).click()
    assert visible_groups(page) == [1, 2]

    page.select_option("#option_menu_strategy", "Squares")
    assert visible_groups(page) == []
    page.select_option("#option_menu_strategy", "Orvanta")
    assert visible_groups(page) == [1]  # group 2 stays hidden; the added fields stay
    assert placeholders(page, 1) == ["Progression on 1st loss", "On 2nd", "On 3rd"]
    assert page.errors == []


def test_group_one_adds_two_fields_then_reveals_group_two(load_page, patched_frontend):
    page = load_page(patched_frontend)
    page.select_option("#option_menu_strategy", "Orvanta")

    plus(page, 1).click()
    assert placeholders(page, 1) == ["Progression on 1st loss", "On 2nd"]
    assert flex_values(page, 1) == [as_the_browser_keeps(page, "0 0 50%")] * 2
    plus(page, 1, 1).click()
    assert placeholders(page, 1) == ["Progression on 1st loss", "On 2nd", "On 3rd"]
    assert flex_values(page, 1) == [as_the_browser_keeps(page, "0 0 33.333333333333336%")] * 3
    assert visible_groups(page) == [1]
    plus(page, 1, 2).click()
    assert visible_groups(page) == [1, 2]

    settled = group(page, 1).inner_html(), group(page, 2).get_attribute("class")
    for n in (0, 1, 2):  # every "+" of the group calls the same function
        plus(page, 1, n).click()
    assert (group(page, 1).inner_html(), group(page, 2).get_attribute("class")) == settled
    assert group(page, 1).locator("input").evaluate_all(
        "els => els.map(e => [e.type, e.name, e.min, e.value])"
    ) == [["number", f"ORV_prog_{n}", "2", ""] for n in (1, 2, 3)]
    assert page.errors == []


def test_all_nine_fields(load_page, patched_frontend):
    page = load_page(patched_frontend)
    page.select_option("#option_menu_strategy", "Orvanta")
    for g, clicks in ((1, 3), (2, 3), (3, 2)):
        for _ in range(clicks):
            plus(page, g).click()
    assert visible_groups(page) == [1, 2, 3]
    assert placeholders(page, 2) == ["On 4th", "On 5th", "On 6th"]
    assert placeholders(page, 3) == ["On 7th", "On 8th", "On 9th"]
    assert group(page, 3).locator("a.btn").all_text_contents() == ["+", "+", ""]

    settled = group(page, 3).inner_html()
    for n in (0, 1, 2):
        plus(page, 3, n).click()
    assert group(page, 3).inner_html() == settled

    names = page.locator("input[name^=ORV_prog_]").evaluate_all("els => els.map(e => e.name)")
    assert sorted(names) == [f"ORV_prog_{n}" for n in range(1, 10)]
    assert page.errors == []


def ordinal(i):
    j, k = i % 10, i % 100
    suffix = (
        "st"
        if j == 1 and k != 11
        else "nd"
        if j == 2 and k != 12
        else "rd"
        if j == 3 and k != 13
        else "th"
    )
    return f"{i}{suffix}"


def test_ordinal_suffix(load_page, patched_frontend):
    page = load_page(patched_frontend)
    numbers = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 21, 22, 23, 101, 111, 112, 113]
    got = page.evaluate("ns => ns.map(ordinalSuffix)", numbers)
    assert got == [ordinal(n) for n in numbers]
    assert got[10:14] == ["11th", "12th", "13th", "21st"]


@pytest.mark.parametrize("removed", GROUPS)
def test_removing_a_group_keeps_the_page_whole(
    installer, load_page, frontend, patched_frontend, removed
):
    installer.delete_blocks_from_html_file(
        str(patched_frontend / "index.html"), [f"ORV-prog-container-group-{removed}"]
    )
    page = load_page(patched_frontend)
    assert page.errors == []
    assert [g for g in GROUPS if group(page, g).count()] == [g for g in GROUPS if g != removed]
    host = load_page(frontend)
    for selector in (
        "#host-after-options",
        "#chaseYourLuckyNumber_center_input",
        "#option_menu_strategy",
    ):
        assert ancestry(page, selector) == ancestry(host, selector)
    for g in GROUPS:
        if g != removed:
            assert ancestry(page, f"#ORV-prog-container-group-{g}").startswith(
                f"DIV#ORV-prog-container-group-{g} < DIV#strategy-options < "
            )


def test_removing_the_wiring_function_and_its_call(installer, load_page, patched_frontend):
    installer.delete_blocks_from_js_file(
        str(patched_frontend / "scripts.js"), ["toggleOrvantaOptions"]
    )
    cut_down = (patched_frontend / "scripts.js").read_bytes()
    page = load_page(patched_frontend)
    assert page.errors == []
    assert page.evaluate("typeof toggleOrvantaOptions") == "undefined"
    page.select_option("#option_menu_strategy", "Orvanta")
    assert visible_groups(page) == []
    # A later run leaves the cut-down script alone: a toggle call put back would fail.
    run = import_installer(patched_frontend)
    assert run.lines[-1].endswith("(page script): file left as it is.")
    assert (patched_frontend / "scripts.js").read_bytes() == cut_down
