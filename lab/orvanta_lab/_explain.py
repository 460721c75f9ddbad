"""What the figures, columns and warnings of each command mean (`--explain`)."""

COST = """\
The fixed cost. Every spin stakes eight units and, when one of the 32 covered numbers of the
37 comes up, returns nine: on average 9 x 32/37 = 7.784 of every 8 staked come back. The
table keeps 1/37 = 2.70 % of every unit staked, whatever the balance, the goal, the loss
limit, the multipliers or the table limit, as long as a hit's nine eighths of the stake are
whole cents. A progression changes how often a session reaches its goal and how much it
stakes on the way, never that cost: the expected loss of a session is 2.70 % of what it
stakes in all. Below a few cents the balance is rounded to cents after a hit, and the share
differs from stake to stake (a stake of 0.01 returns 0.01 on a hit, not 0.01125): odds then
states the share the session's own stakes give, exactly where the figures are exact.

The table's chips. The simulated table makes an amount out of chips of 0.10, 0.50, 1, 2.50,
5, 25, 100 and 500, largest first; a round places three units on each dozen and one on each
corner, rounded to cents. A stake the chips cannot make (a corner of 0.05) is placed short,
while the strategy books it whole: odds, tune and play name such base units before the work,
and play compares the table's own count with the strategy's books at the end."""

ESTIMATES = """\
Exact and estimated figures. A figure is exact when it is worked out from every state the
session can reach; it is shown as it is ("44.91 %"). Where the session has too many states
(or cycles at a fixed stake) the figure is estimated from simulated sessions: it is shown as
"about 44.91 %" with "estimate" and its 95 % interval (the true value lies in the interval
in 95 of 100 such estimates), in the text, in the JSON ("estimate": true, "ci95") and on the
charts. An estimate resting on few sessions has a wide interval: read the interval, not the
middle value. A session that the spin budget cuts short counts neither as won nor as lost."""

ODDS = f"""\
orvanta-lab odds: what the figures mean

Two rule sets. "simulator rules" are the rules of the module's Orvanta_Simulator and
Orvanta_Percentage: the stake doubles after every loss and there is no table limit. "live
rules" are those of a live session (Orvanta_Strategy): the nine multipliers after a 1st to
9th loss in a row (the ninth again after that) and the table limit (a session stops when a
quarter of its next stake is above it).

  chance of reaching the goal       the share of sessions that end GOAL or more up
  expected loss per session         the starting balance less the average final balance
                                    (a negative figure would be a gain; an exact one never is)
  expected loss per unit staked     that loss over the expected total staked: 2.70 %
  expected total staked             the sum of every stake of a session, on average
  expected session length (spins)   the average number of spins
  how                               exact, or the estimate and how many sessions it rests on
  Orvanta_Percentage                the module's own figure: 10000 simulated sessions under
                                    the simulator's rules, seeded with --seed; its 95 %
                                    interval is the sampling noise of 10000 sessions

{COST}

{ESTIMATES}

The chart: the share of won and lost sessions for each rule set (written on the bars), how
the lost sessions end (final balances, on a log scale), and the share of sessions longer
than a number of spins, with the mean marked.
"""

TUNE = f"""\
orvanta-lab tune: what the columns and warnings mean

Each candidate base unit is scored as Orvanta_Optimal_Base_Unit scores it: with the module's
Orvanta_Percentage (10000 simulated sessions under the simulator's rules, seed --seed); the
module chooses the highest. Beside it, for the same candidate:

  chance, sim.          the chance of reaching the goal under the simulator's rules (the
                        stake doubles after every loss, no table limit): what
                        Orvanta_Percentage estimates
  chance, live          the same under the live rules (your multipliers, the table limit)
  loss, live            the expected loss of a session under the live rules
  Orvanta_Percentage    the module's figure and its 95 % interval
A figure marked "~" is an estimate; its 95 % interval follows it in brackets.

Warnings:
  within the sampling noise   the module's choice and another candidate differ by less
                              than the noise of 10000 sessions: the choice is a toss-up
  reaches the goal more often another candidate beats the choice under that rule set beyond
                              both figures' intervals (never said when the intervals overlap)
  below a useful chance       the choice reaches the goal in fewer than --min-chance % of
                              live sessions; it names what stops a run of losses from the
                              start, as the session tests it: the loss limit (tested
                              first), a stake that rounds to zero, or the table limit
  cannot play a single spin   the choice's first stake is above the table limit under the
                              live rules: it is marked so, and the candidates that can be
                              played are named with the best of them
  cannot be made of the chips a candidate's stakes are not made of the table's chips
  no candidate fits           every candidate is larger than the goal, the balance or the
                              loss limit

{COST}

{ESTIMATES}

The chart: the chance of reaching the goal and the expected loss of each candidate, with a
tick at every candidate and the module's choice marked (in red, with why, when it cannot be
played here).
"""

PLAY = f"""\
orvanta-lab play: what the output means

One live session of Orvanta_Strategy against the simulated table. "Ended" gives the outcome
the module reports ("Won", "Lost", "Table Limit" or "Tied") and why: the goal reached, the
next stake below the loss limit, or a quarter of the next stake above the table limit. The
record and the report are what the host would store and mail. "the table's own count" is
the balance the simulated table paid out; a warning says when it differs from the strategy's
booked balance, and why (amounts placed short, repeats or clicks the table refused).

{COST}

The chart: the balance spin by spin with the goal and the loss limit, the stake of every
spin with the largest stake the table limit allows, and the level (losses in a row since the
balance was last at its high-water mark, plus one).
"""

DESIGN = f"""\
orvanta-lab design: what the figures mean

The design. The strategy's one control is its nine multipliers: after a 1st to 9th loss in a
row the total stake is multiplied by that level's multiplier (the ninth again after that),
and a win that brings the balance back to its high-water mark starts again at eight base
units. For each base unit the designer solves every sequence of nine whole multipliers of at
least --min-multiplier that can change the session, exactly, under the live rules (the loss
limit and the table limit as the session tests them), and shows the best.

  best multipliers   the nine multipliers that reach the goal most often at that base unit
  chance             the share of sessions that end GOAL or more up with them
  exp. loss, spins   the expected loss of a session and its expected length
  proven             "yes": every candidate sequence was solved exactly, so no sequence of
                     nine multipliers does better at that base unit
  (213 sequences)    how many candidate sequences there were. A stake that no balance below
                     the goal can play ends the session whenever it comes up, so all the
                     multipliers that give one count as one candidate, and the levels after it
                     are never played: a few hundred candidates cover every sequence there is
  best possible      the best chance of any staking plan that stakes the same layout in
                     stakes of whole base units (8, 16, 24, ... base units), choosing each
                     stake from the balance of the moment. That plan changes its stake with
                     the balance, which nine multipliers cannot do, so no design reaches it; it
                     is the ceiling of what any progression could do at that base unit
  share              the design's chance over the best possible one
  >                  the base unit you play: --base-unit, or the best of the base units
                     designed. Its design is the one described and written with
                     --write-form-data, with its stakes in money

The frontier. A longer session costs chance: the lines "chance against session length" are the
designs that no other beats on both chance and expected spins. Read down the list to see how
much chance each extra spin of play costs; --min-spins keeps only the longer ones.

Why doubling is poor. A hit returns nine units for eight staked: it nets one eighth of the
stake. After a loss of 8 units, a stake of 16 that hits wins back only 2 of them, so with the
default multipliers of 2 a run of losses stays below the high-water mark for several spins,
each staking more, and the loss limit comes first. One large second stake recovers the first
loss in one hit: after losing 8, a stake of 8 x 36 = 288 that hits returns 324, the mark and
more. So the best designs often start with one large multiplier and then small ones.

The stakes in money. A multiplier multiplies the stake, so a design's risk is in money, not in
multipliers: 36,2,2,... at base unit 1 stakes 8 and then 288 on the second spin, 0.5 base unit
stakes 4 and 144. The design is for the base unit it was made for: played at a larger base
unit its second stake may not fit the loss limit at all, and the session ends at the first
loss. The text lists the design's stakes after 0 to 8 losses in a row and what ends a run of
losses from the start.

Skipped base units. A base unit whose first stake does not fit the loss limit or the table
limit, or so small that the designer would need too much memory or too many candidates, is
not designed; the reason names the base unit and the option, and the others are designed. A
search of many candidates (with --min-multiplier 1 most of all) is said before it starts,
and the bar counts the candidate sequences solved with the time left.

One session per form. --write-form-data writes the design for the base unit you play as the
host's front end saves its form (ORV_prog_1 to ORV_prog_9). A live session reads the file and
empties it: it serves one session, so write it again before the next one. When the player
starts a session from the host's page, the host saves the page's own form over the file: type
the same nine numbers into the page, or start without saving the page. The page's inputs take
2 or more; a design with a multiplier of 1 is read as written by a session, but the page
refuses it.

{COST}
"""
