def test_module_loads(orvanta):
    assert orvanta.Orvanta_Simulator(1, 100, 0, 100) == "yes"
