#!/usr/bin/env bash
# Regenerates the generated files of install/ (code bank, flash lists, configurations, CD-ROM
# image, error-code files). The hand-written files (default.ini, MRXVer.txt, current_config.txt,
# information.ini, singlechip/current_config.txt) are left alone.
set -euo pipefail
cd "$(dirname "$0")"
python3 make_codebank.py
python3 make_flashlists.py
python3 make_configs.py
python3 make_cdrom_iso.py
python3 make_error_codes.py
python3 make_flashprobe.py
python3 make_diskmender.py
python3 make_configs13.py
python3 make_sc_install.py
python3 make_supportlists13.py
python3 make_world13.py
python3 make_edition13.py
