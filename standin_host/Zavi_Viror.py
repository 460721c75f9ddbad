"""A stand-in for the host application's live statistics module (no window).

A `LiveGraph` keeps the balance curve it is shown, so a script can print or check it.
"""


class LiveGraph:
    def __init__(self, title, graph_name, icon_path, initial_balance):
        self.title = title
        self.graph_name = graph_name
        self.points = [(0, initial_balance)]
        self.stake = 0
        self.updates = 0
        self.ran = False

    def update_graph(self, graph_name, spins, balances, stake):
        self.points = list(zip(spins, balances, strict=False))
        self.stake = stake
        self.updates += 1

    def keep_alive(self):
        pass

    def run(self):
        self.ran = True
