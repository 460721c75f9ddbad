"""`python -m orvanta_lab`: the command-line tool."""

import sys

from orvanta_lab.cli import main

sys.exit(main())
