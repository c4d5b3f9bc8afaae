"""An independent writer and reader of the vault's on-disk format.

Written against the format alone (Argon2id v0x13, 19456 KiB, 2 passes, 1
lane, 32-byte key; AES-256-GCM, 12-byte nonce, tag appended; vault.meta as
compact JSON with byte strings as number arrays; stored files bound to their
names through the cipher's associated data, or the unbound first form), so the host's tests can
check that both sides agree on nonces, tags and parameters.

  vault_reference.py write VAULT_DIR SRC...       password on stdin
  vault_reference.py read VAULT_DIR STORED OUT    password on stdin
  vault_reference.py derive SALT_HEX              password on stdin; prints the key in hex
"""

import json
import os
import sys
from pathlib import Path

from argon2.low_level import Type, hash_secret_raw
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHECK_TEXT = b"tarnel-vault-check-v1!"
ENTRY_MARK = b"TVE2"
ENTRY_CONTEXT = b"tarnel-vault-entry:"


def derive(password: bytes, salt: bytes) -> bytes:
    return hash_secret_raw(password, salt, time_cost=2, memory_cost=19456, parallelism=1,
                           hash_len=32, type=Type.ID, version=0x13)


def write_vault(vault: Path, password: bytes, sources: list[Path]) -> None:
    vault.mkdir(parents=True, exist_ok=True)
    salt = os.urandom(16)
    key = derive(password, salt)
    nonce = os.urandom(12)
    blob = AESGCM(key).encrypt(nonce, CHECK_TEXT, None)
    meta = {"salt": list(salt), "verify_nonce": list(nonce), "verify_blob": list(blob)}
    (vault / "vault.meta").write_text(json.dumps(meta, separators=(",", ":")))
    for src in sources:
        file_nonce = os.urandom(12)
        sealed = AESGCM(key).encrypt(file_nonce, src.read_bytes(), None)
        (vault / (src.name + ".enc")).write_bytes(file_nonce + sealed)


def read_vault(vault: Path, password: bytes, stored: str, out: Path) -> None:
    meta = json.loads((vault / "vault.meta").read_text())
    key = derive(password, bytes(meta["salt"]))
    try:
        check = AESGCM(key).decrypt(bytes(meta["verify_nonce"]), bytes(meta["verify_blob"]), None)
    except InvalidTag:
        raise SystemExit("wrong password") from None
    if check != CHECK_TEXT:
        raise SystemExit("check text differs")
    data = (vault / stored).read_bytes()
    out.write_bytes(open_entry(key, stored, data))


def open_entry(key: bytes, stored: str, data: bytes) -> bytes:
    """A stored file: the bound form (mark, nonce, sealed bytes whose
    associated data is the stored name) or the first form (nonce, sealed)."""
    if data.startswith(ENTRY_MARK):
        body = data[len(ENTRY_MARK):]
        try:
            return AESGCM(key).decrypt(body[:12], body[12:], ENTRY_CONTEXT + stored.encode())
        except InvalidTag:
            pass
    return AESGCM(key).decrypt(data[:12], data[12:], None)


def main(argv: list[str]) -> int:
    password = sys.stdin.buffer.read()
    if argv[0] == "write":
        write_vault(Path(argv[1]), password, [Path(p) for p in argv[2:]])
    elif argv[0] == "read":
        read_vault(Path(argv[1]), password, argv[2], Path(argv[3]))
    elif argv[0] == "derive":
        print(derive(password, bytes.fromhex(argv[1])).hex())
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
