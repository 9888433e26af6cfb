"""Opening a receiver the module cannot have: the failure names the cause as the tools name it.

Run under norva-emu with one kestrel receiver and SOAPY_SDR_PLUGIN_PATH naming the module's
folder: "busy" holds the receiver and opens it again from a second process (its interface
cannot be claimed); "denied" opens it once, under norva-emu --deny (access denied, the udev
rule named)."""
import subprocess
import sys

import SoapySDR

ARGS = "driver=norva,kind=kestrel"
EXPECTED = {
    "busy": "its interface cannot be claimed; close the program that uses it",
    "denied": "access denied; install the udev rule norva-sdr.rules",
}


def open_failure():
    """The open's failure text, or None when the receiver opened."""
    try:
        SoapySDR.Device(ARGS)
    except RuntimeError as e:
        return str(e)
    return None


def main():
    mode = sys.argv[1]
    if mode == "busy":
        held = SoapySDR.Device(ARGS)  # noqa: F841 (held until the second process is done)
        second = subprocess.run([sys.executable, __file__, "second"], capture_output=True,
                                text=True, check=False)
        said = second.stdout.strip()
    elif mode == "second":
        print(open_failure())
        return
    else:
        said = open_failure()
    if said is None or EXPECTED[mode] not in said:
        raise SystemExit(f"{mode}: the open failed with {said!r}")


if __name__ == "__main__":
    main()
