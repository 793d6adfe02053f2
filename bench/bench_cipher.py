"""Frame ciphering: TextEncryptor.encrypt_dataframe / decrypt_dataframe against the
same cipher written in plain Python and applied cell by cell with pandas.

Prints the time ratio (reference / ours) and the peak traced memory of each side.
"""
import base64
import sys

import numpy as np
import pandas as pd

from _measure import best_of, peak

from Velmora.Core.Veilcode import TextEncryptor

KEY = "bench-key-密钥"


def ref_encrypt(text):
    data = text.encode("utf-8")
    stream = (KEY * (len(data) // len(KEY) + 1)).encode("utf-8")[: len(data)]
    return base64.urlsafe_b64encode(len(text).to_bytes(2, "big") + bytes(a ^ b for a, b in zip(data, stream))).decode()


def ref_decrypt(cipher):
    raw = base64.urlsafe_b64decode(cipher.encode("utf-8"))
    payload = raw[2:]
    stream = (KEY * (len(payload) // len(KEY) + 1)).encode("utf-8")[: len(payload)]
    text = bytes(a ^ b for a, b in zip(payload, stream)).decode("utf-8")
    if len(text) != int.from_bytes(raw[:2], "big"):
        raise ValueError("Text Length Does Not Match!")
    return text


def ref_encrypt_frame(df):
    out = df.copy()
    for col in df.columns:
        out[col] = out[col].astype(str).apply(ref_encrypt)
    out.columns = [c + "_encrypted" for c in out.columns]
    return out


def ref_decrypt_frame(df):
    out = df.copy()
    for col in df.columns:
        out[col] = out[col].apply(ref_decrypt)
    out.columns = [c.removesuffix("_encrypted") for c in out.columns]
    return out
def main(n=300_000):
    rng = np.random.default_rng(2024)
    names = np.array(["Zhang San", "李四", "Maria Garcia", "O'Brien", "", "客户 0042"], dtype=object)
    df = pd.DataFrame(
        {
            "account": rng.integers(10**9, 10**10, n),
            "name": rng.choice(names, n),
            "limit": np.round(rng.gamma(2.0, 5000.0, n), 2),
        }
    )
    enc = TextEncryptor(KEY)

    ours_e, t_ours_e = best_of(enc.encrypt_dataframe, df)
    ref_e, t_ref_e = best_of(ref_encrypt_frame, df)
    pd.testing.assert_frame_equal(ours_e, ref_e)
    ours_d, t_ours_d = best_of(enc.decrypt_dataframe, ours_e)
    ref_d, t_ref_d = best_of(ref_decrypt_frame, ours_e)
    pd.testing.assert_frame_equal(ours_d, ref_d)

    small = df.iloc[: n // 10]
    small_e = enc.encrypt_dataframe(small)
    rows = [
        ("encrypt_dataframe", t_ours_e, t_ref_e, peak(enc.encrypt_dataframe, small), peak(ref_encrypt_frame, small)),
        ("decrypt_dataframe", t_ours_d, t_ref_d, peak(enc.decrypt_dataframe, small_e), peak(ref_decrypt_frame, small_e)),
    ]
    print(f"{n} rows x {df.shape[1]} columns; results identical to the reference")
    print(f"{'operation':<20}{'ours s':>9}{'ref s':>9}{'ratio':>8}{'peak MiB ours/ref (n/10 rows)':>34}")
    for name, ours, ref, m_ours, m_ref in rows:
        print(f"{name:<20}{ours:9.3f}{ref:9.3f}{ref / ours:8.1f}x{m_ours:17.1f} / {m_ref:.1f}")


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 300_000)
