"""A plain Python transcription of the live session, used as the oracle for differential tests.

It follows the documented start-up, round loop, bet placement and session end line by line
with ordinary Python objects, together with this project's decisions for the points left
open: a first stake that rounds to zero is refused first; a multiplier that is not greater
than 0 is refused before the host is called; a stake that a loss leaves at zero ends the loop;
a round that closes before any bet of the session is neither read nor counted; a loss past
level 9 uses the multiplier of level 9. `mod` is any object with the attributes the module
namespace binds (`Tablepilot`, `time`, `datetime`, `os`, `Zavi_Viror`, `random`), looked up at
every use as the module does.
"""

POSSIBLE_BETS = [
    [1, 2, 25, 31],
    [1, 2, 25, 32],
    [1, 2, 26, 31],
    [1, 2, 26, 32],
    [1, 3, 13, 19],
    [1, 3, 13, 20],
    [1, 3, 14, 19],
    [1, 3, 14, 20],
    [2, 3, 1, 7],
    [2, 3, 1, 8],
    [2, 3, 2, 7],
    [2, 3, 2, 8],
]
SUPPORT_EMAIL_VARIABLE = "ORVANTA_SUPPORT_EMAIL"
DEFAULT_SUPPORT_EMAIL = "support@orvanta.example"


def live_session(
    mod,
    casino,
    table,
    currency,
    base_unit,
    initial_balance,
    goal,
    max_loss,
    number,
    to_addr,
    version,
    liveStats,
    load_progressions=None,
):
    if round(8 * base_unit, 2) == 0:
        raise ValueError(f"base unit {base_unit!r} gives a stake of zero")
    start = mod.time.time()
    if number == 0:
        number = load_progressions()
    balance = round(initial_balance, 2)
    last_balance = round(initial_balance, 2)
    bet_amount = round(8 * base_unit, 2)
    spins = []
    balances = []
    spin = 1
    repeat = False
    level = 1
    just_start = True
    possible_bets = [list(layout) for layout in POSSIBLE_BETS]
    progressions = {k: number[k - 1] for k in range(1, 10)}
    for k, multiplier in progressions.items():
        refusal = (
            f"progression multiplier for level {k} must be a positive number, got {multiplier!r}"
        )
        try:
            positive = multiplier > 0
        except TypeError:
            raise TypeError(refusal) from None
        if not positive:
            raise ValueError(refusal)
    mute_called = False
    message_told = False
    while mod.Tablepilot.is_light(casino, table):
        if not mute_called:
            mod.Tablepilot.mute(casino, table)
            mute_called = True
        if not message_told:
            mod.Tablepilot.speak_message()
            mod.time.sleep(7)
            mod.Tablepilot.speak_message()
            message_told = True
    if liveStats:
        zavi_viror = mod.Zavi_Viror.LiveGraph(
            "Live Stats", "Orvanty", "assets/Tablepilot_logo.ico", initial_balance
        )
        zavi_viror.update_graph("Orvanty", [0], [initial_balance], 0)
        zavi_viror.keep_alive()

    winning_numbers = None
    while (
        balance < initial_balance + goal
        and balance - bet_amount >= initial_balance - max_loss
        and not bet_amount == 0
        and round(bet_amount / 4, 2) <= mod.Tablepilot.max_bets(casino, table)[3]
    ):
        if mod.Tablepilot.can_I_bet(casino, table):
            spins.append(spin - 1)
            balances.append(balance)
            if not just_start and liveStats:
                zavi_viror.update_graph("Orvanty", spins, balances, round(bet_amount, 2))
                zavi_viror.keep_alive()
            placing = True
            if level == 1:
                bet_list = mod.random.choice(possible_bets)
                winning_numbers = set()
                for i in range(1, 13):
                    for x in (bet_list[0], bet_list[1]):
                        winning_numbers.add((x - 1) * 12 + i)
                c, d = bet_list[2], bet_list[3]
                winning_numbers = winning_numbers | {c, c + 1, c + 3, c + 4}
                winning_numbers = winning_numbers | {d, d + 1, d + 3, d + 4}
                dozen_amount = round(3 * base_unit, 2)
                corner_amount = round(base_unit, 2)
            elif repeat:
                mod.Tablepilot.click_at_repeat(casino, table, initial_balance, version)
                placing = False
            else:
                dozen_amount = round(3 * bet_amount / 8, 2)
                corner_amount = round(bet_amount / 8, 2)
            if placing:
                # Dozen A, dozen B (a pause after each click), corner C, corner D (likewise);
                # one chip query for the two dozens, one for the two corners.
                for amount, click, areas in (
                    (dozen_amount, "click_on_twelve", (bet_list[0], bet_list[1])),
                    (corner_amount, "click_on_square", (bet_list[2], bet_list[3])),
                ):
                    unit_counts_dict = mod.Tablepilot.find_best_combination(
                        casino, table, currency, amount, version
                    )
                    for pause, area in ((False, areas[0]), (True, areas[1])):
                        for base_unit_1, count in unit_counts_dict.items():
                            mod.Tablepilot.click_at_base_unit(
                                casino,
                                table,
                                currency,
                                base_unit_1,
                                balance,
                                initial_balance,
                                version,
                            )
                            for _click in range(count):
                                getattr(mod.Tablepilot, click)(casino, table, area)
                                if pause:
                                    mod.time.sleep(0.1)
            balance = round(balance - bet_amount, 2)
        just_start = False
        if mod.Tablepilot.bet_time_closed(casino, table):
            if mod.Tablepilot.can_I_bet(casino, table):
                if winning_numbers is not None:
                    spin += 1
                    result = mod.Tablepilot.result_check(casino, table, 1)
                    if result in winning_numbers:
                        balance = round(balance + 9 * (bet_amount / 8), 2)
                        if balance >= last_balance:
                            last_balance = round(balance, 2)
                            level = 1
                            bet_amount = round(8 * base_unit, 2)
                            repeat = False
                        else:
                            repeat = True
                    else:
                        repeat = False
                        prog = progressions.get(min(level, 9))
                        bet_amount = round(prog * bet_amount, 2)
                        level += 1
        mod.time.sleep(1)

    spins.append(spin - 1)
    balances.append(balance)
    if liveStats:
        zavi_viror.update_graph("Orvanty", spins, balances, 0)
        zavi_viror.keep_alive()
    if balance >= initial_balance + goal:
        result = "Won"
    elif (
        balance < (initial_balance - max_loss) + round(bet_amount, 2) and balance != initial_balance
    ):
        result = "Lost"
    elif round(bet_amount / 4, 2) > mod.Tablepilot.max_bets(casino, table)[3]:
        result = "Table Limit"
    else:
        result = "Tied"
    end = mod.time.time()
    total_time = mod.Tablepilot.format_time(int(end - start))
    formatted_date = mod.datetime.now().strftime("%d/%m/%Y")
    mod.Tablepilot.save_balance(spins)
    mod.Tablepilot.save_balance(balances)
    mod.Tablepilot.save_data(
        [
            formatted_date,
            casino,
            "Orvanty",
            base_unit,
            initial_balance,
            goal,
            balance,
            result,
            total_time,
        ]
    )
    sender = (mod.os.getenv(SUPPORT_EMAIL_VARIABLE) or "").strip() or DEFAULT_SUPPORT_EMAIL
    mod.Tablepilot.send_email(
        casino,
        table,
        to_addr,
        result,
        currency,
        base_unit,
        initial_balance,
        balance,
        goal,
        total_time,
        "Orvanty",
        from_addr=sender,
    )
    if liveStats:
        zavi_viror.run()
    return None
