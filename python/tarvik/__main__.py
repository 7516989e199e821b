import sys

from tarvik.cli import main

sys.exit(main())
