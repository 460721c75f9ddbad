"""A stand-in for the host application's live statistics module (no window)."""


class LiveGraph:
    def __init__(self, title, graph_name, icon_path, initial_balance):
        self.points = [(0, initial_balance)]

    def update_graph(self, graph_name, spins, balances, stake):
        self.points = list(zip(spins, balances))

    def keep_alive(self):
        pass

    def run(self):
        pass
