"""A private home folder for a benchmark's runs: a password file in which this
user's home is another folder, bound over /etc/passwd in a private mount
namespace (root), so that the extractor installs there."""
import os


def passwd_with_home(path, home):
    """Writes at `path` the password database with this user's home at `home`;
    returns `path`."""
    uid = str(os.getuid())
    with open("/etc/passwd") as f:
        lines = f.read().splitlines()
    edited = []
    for line in lines:
        fields = line.split(":")
        if len(fields) >= 7 and fields[2] == uid:
            fields[5] = home
        edited.append(":".join(fields))
    with open(path, "w") as f:
        f.write("\n".join(edited) + "\n")
    return path


def in_private_home(passwd, command):
    """`command` run in a private mount namespace that sees `passwd` as
    /etc/passwd."""
    return ["unshare", "-m", "sh", "-c",
            'mount --make-rprivate / && mount --bind "$0" /etc/passwd && exec "$@"', passwd] + command
