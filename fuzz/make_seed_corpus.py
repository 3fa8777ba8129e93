#!/usr/bin/env python3
"""make_seed_corpus.py -- writes the seed corpus fuzz/corpus/<target>/.

Each seed is a hand-picked call (the worked cases of the routines' tests
and the hostile values at the places that matter), encoded the way
support/fuzz_input.h reads bytes.  Run it again after changing a target's
input layout; libFuzzer grows its own corpus from these in the build
directory.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# value() selectors (support/fuzz_input.h).
ZERO, NEG_ZERO, DENORM_MIN, NEG_DENORM_MIN, LARGEST_DENORM = 0, 1, 2, 3, 4
DBL_MAX, NEG_DBL_MAX, E300, NEG_E300, INF, NEG_INF, NAN = 5, 6, 7, 8, 9, 10, 11
RAW, POW2, ONE, NEG_ONE, MODERATE = 12, 13, 14, 15, 16


def byte(b):
    return bytes([b & 0xFF])


def integer(v, lo, hi):
    width = hi - lo + 1
    off = v - lo
    assert 0 <= off < width
    return byte(off) if width <= 256 else struct.pack(">I", off)


def flag(b):
    return byte(1 if b else 0)


INT_MIN, INT_MAX = -2**31, 2**31 - 1
EDGES = [INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX]


def edge(v):
    """FuzzInput::edge(): one byte indexing the int edges."""
    return byte(EDGES.index(v))


def count(v, lo, hi):
    """FuzzInput::count(): an int edge when v is one outside lo..hi, else a
    value of lo..hi."""
    if lo <= v <= hi:
        return byte(0) + integer(v, lo, hi)
    return byte(6) + edge(v)


def bits64(v):
    return struct.pack(">Q", v & 0xFFFFFFFFFFFFFFFF)


def moderate(x):
    raw = int(round(x * 128))
    assert -32768 <= raw <= 32767
    return struct.pack(">h", raw)


def special(selector):
    return byte(selector)


def value(x):
    """Encodes x exactly: a special selector, a moderate value or raw bits."""
    x = float(x)
    if math.isnan(x):
        return special(NAN)
    if x == 0.0:
        return special(NEG_ZERO if math.copysign(1.0, x) < 0 else ZERO)
    if x == 1.0:
        return special(ONE)
    if x == -1.0:
        return special(NEG_ONE)
    if x == math.inf:
        return special(INF)
    if x == -math.inf:
        return special(NEG_INF)
    scaled = x * 128
    if -32768 <= scaled <= 32767 and scaled == int(scaled):
        return special(MODERATE) + moderate(x)
    return special(RAW) + struct.pack(">d", float(x))


def matrix(rows):
    return b"".join(value(float(v)) for row in rows for v in row)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


NAN_F = float("nan")
INF_F = math.inf
DENORM = 5e-324
WORKED = [[2, 1, 1], [4, -6, 0], [-2, 7, 2]]
COVARIANCE = [[4, 2], [2, 3]]


def lu():
    t = "fuzz_lu"
    write(t, "scaled_pivoting", integer(3, -2, 12) + matrix(WORKED) + integer(1, 0, 3)
          + matrix([[5, -2, 9]]))
    write(t, "zero_column", integer(2, -2, 12) + matrix([[0, 1], [0, 2]]) + integer(1, 0, 3)
          + matrix([[1, 1]]))
    write(t, "tie", integer(2, -2, 12) + matrix([[1, 1], [2, -1]]))
    write(t, "zero_and_nan_rows", integer(3, -2, 12)
          + matrix([[0, 0, 0], [NAN_F, 1, 2], [INF_F, -0.0, DENORM]]) + integer(2, 0, 3)
          + matrix([[NAN_F, 0, 1], [-0.0, 0, 0]]))
    write(t, "empty", integer(0, -2, 12))


def inverse():
    t = "fuzz_inverse"
    write(t, "covariance", flag(False) + integer(2, -2, 10) + matrix(COVARIANCE))
    write(t, "singular", flag(False) + integer(2, -2, 10) + matrix([[0, 1], [0, 2]]))
    write(t, "infinities", flag(False) + integer(3, -2, 10)
          + matrix([[INF_F, 1, 0], [1, -INF_F, NAN_F], [0, DENORM, 1e300]]))
    # Well-conditioned: order 4, scale 2^-40, then off-diagonals, then the
    # sign flag and margin of each diagonal entry.
    dominant = flag(True) + integer(4, 1, 10) + integer(-40, -60, 60)
    dominant += b"".join(moderate(v) for v in [12.5, -100, 255, 3, -7.25, 0])
    dominant += b"".join(flag(k % 2) + moderate(k * 10.5) for k in range(4))
    write(t, "dominant_scaled", dominant)


def cholesky():
    t = "fuzz_cholesky"
    write(t, "covariance", flag(False) + integer(2, -2, 10) + flag(False) + matrix(COVARIANCE))
    write(t, "covariance_in_place", flag(False) + integer(2, -2, 10) + flag(True)
          + matrix(COVARIANCE))
    write(t, "indefinite", flag(False) + integer(2, -2, 10) + flag(False)
          + matrix([[1, 2], [2, 1]]))
    write(t, "nan_pivot", flag(False) + integer(3, -2, 10) + flag(False)
          + matrix([[NAN_F, 1, 0], [1, 2, 0], [0, 0, 1]]))
    write(t, "gram", flag(True) + integer(5, 1, 10) + flag(False)
          + b"".join(moderate((k * 37 % 512) - 256) for k in range(25)))


def indexx():
    t = "fuzz_indexx"
    write(t, "ties", integer(5, -2, 300) + integer(1, 1, 8) + value(5.0) + flag(True)
          + b"".join(integer(0, 0, 0) for _ in range(5)))
    keys = [3.5, -0.0, 0.0, NAN_F, -INF_F, INF_F, DENORM, -1.0, 1e300, 2.0]
    write(t, "hostile_keys", integer(len(keys), -2, 300) + integer(1, 1, 8) + value(0.0)
          + flag(False) + b"".join(value(k) for k in keys))
    write(t, "palette", integer(40, -2, 300) + integer(3, 1, 8) + value(1.0) + value(NAN_F)
          + value(-0.0) + flag(True) + b"".join(integer(k % 3, 0, 2) for k in range(40)))


def sampling():
    t = "fuzz_sampling"
    write(t, "subset_3_of_5", bits64(12345) + flag(False) + byte(1) + integer(5, -3, 400)
          + integer(3, -3, 8))
    write(t, "subset_m_above_n", bits64(7) + flag(False) + byte(1) + integer(4, -3, 400)
          + integer(6, -3, 7))
    write(t, "subset_large_pool", bits64(99) + flag(False) + byte(0) + integer(1 << 20, 0, 1 << 20)
          + integer(40, -2, 40))
    write(t, "permutation_of_1", bits64(1) + flag(True) + integer(1, -3, 600))
    write(t, "permutation_of_300", bits64(2024) + flag(True) + integer(300, -3, 600))


def binary_trans():
    t = "fuzz_binary_trans"
    # any_int(): selector 3 takes integer(-8, 8); selector 4+ four raw bytes.
    write(t, "five_in_4", byte(3) + integer(5, -8, 8) + integer(4, -3, 40))
    write(t, "int_max_in_40", byte(1) + integer(40, -3, 40))
    write(t, "int_min", byte(2) + integer(8, -3, 40))
    write(t, "wider_than_n", byte(4) + struct.pack(">I", 1000) + integer(3, -3, 40))


def variates():
    t = "fuzz_variates"
    seed = bits64(31337)
    write(t, "gamma_below_one", seed + byte(0) + value(0.25) + value(2.0))
    write(t, "gamma_ten", seed + byte(0) + value(10.0) + value(0.5))
    write(t, "gamma_unreachable", seed + byte(0) + value(DBL_MAX_F) + value(1.0))
    write(t, "gamma_nan_rate", seed + byte(0) + value(3.0) + value(NAN_F))
    write(t, "wishart_3", seed + byte(1) + integer(3, -1, 6) + flag(True) + moderate(2.5)
          + flag(False) + b"".join(moderate(k - 4) for k in range(9)))
    write(t, "wishart_indefinite", seed + byte(1) + integer(2, -1, 6) + flag(True) + moderate(3)
          + flag(True) + matrix([[1, 2, 1]]))
    write(t, "normal_over_mean", seed + byte(2) + integer(3, -1, 8) + flag(True) + flag(False)
          + b"".join(moderate(k) for k in range(9)) + matrix([[1, -1, 0.5]]))
    write(t, "normal_nan_sigma", seed + byte(2) + integer(2, -1, 8) + flag(False) + flag(True)
          + matrix([[NAN_F, 0, 1]]) + matrix([[0, 0]]))


DBL_MAX_F = 1.7976931348623157e308


def special_functions():
    t = "fuzz_incomplete_gamma"
    write(t, "half_and_two", value(0.5) + value(2.0) + flag(True))
    write(t, "series_limit", value(500.0) + value(499.0) + flag(False) + moderate(100))
    write(t, "nan_argument", value(1.0) + value(NAN_F) + flag(True))
    write(t, "huge_argument", value(2.0) + value(1e300) + flag(True))
    write(t, "negative_shape", value(-3.0) + value(0.5) + flag(False) + moderate(0.5))


def densities():
    t = "fuzz_densities"
    n2 = integer(2, -2, 8)
    cells = [1.0, 0.0, 4, 2, 4, 2, 2, 3, 1.0, 0.5, 2, 3, 2, 1, 1, 2]
    write(t, "order_2", n2 + b"".join(value(float(v)) for v in cells) + value(5.0)
          + value(1.0) + value(2.0) + value(0.5) + integer(10, -3, 2000))
    write(t, "order_0_infinite_df", integer(0, -2, 8) + value(INF_F) + value(NAN_F)
          + value(0.0) + value(-1.0) + integer(0, -3, 2000))
    write(t, "negative_order", integer(-1, -2, 8) + value(3.0))


def arrays():
    t = "fuzz_arrays"
    # vectors: selector 0; lo through any_int (selector 3: integer(-8, 8)).
    write(t, "vector_unit", byte(0) + byte(3) + integer(1, -8, 8) + byte(1) + integer(9, -3, 300))
    write(t, "vector_empty", byte(0) + byte(3) + integer(1, -8, 8) + byte(1) + integer(-1, -3, 300))
    write(t, "vector_int_min", byte(0) + byte(2) + byte(1) + integer(4, -3, 300))
    write(t, "vector_whole_range", byte(0) + byte(2) + byte(0) + byte(1))
    write(t, "matrix_view", byte(1) + byte(3) + integer(1, -8, 8) + byte(1) + integer(3, -3, 300)
          + byte(3) + integer(1, -8, 8) + byte(1) + integer(3, -3, 300)
          + integer(1, 0, 3) + integer(1, 0, 2) + integer(1, 0, 3)
          + byte(3) + integer(1, -8, 8) + byte(1) + integer(0, -3, 300)
          + byte(3) + integer(1, -8, 8) + byte(1) + integer(0, -3, 300))
    write(t, "converted", byte(2) + byte(3) + integer(1, -8, 8) + byte(1) + integer(1, -3, 300)
          + byte(3) + integer(-2, -8, 8) + byte(1) + integer(2, -3, 300))


def kvtc_call(clock, ncol, n, m, t0, niter, table, hostile=False, many_sites=False):
    """One KVTc call; table is column-major, n * ncol values."""
    data = struct.pack(">I", clock)
    data += count(ncol, -1, 8)
    data += byte(0 if many_sites else 1)
    if many_sites:
        data += integer(n, 1, 400) + count(m, -1, 12)
    else:
        data += count(n, -2, 16)
        data += count(m, -2, (n if 0 < n < 16 else 16) + 2)
    data += count(t0, -2, 8)
    data += count(niter, -2, 6)
    data += count(0, -2, 2)  # burnin 0
    data += flag(hostile)
    for v in table:
        if hostile:
            data += value(v)
        elif v * 128 == int(v * 128) and abs(v) < 256:
            data += byte(1) + moderate(v)
        else:
            data += byte(0) + value(v)
    return data


def kvtc():
    t = "fuzz_kvtc"
    three = [0, 1, 3, 0, 2, 1, 0.5, -0.25, 0.875, 1, -1, 0.5]
    write(t, "three_sites", kvtc_call(1717171717, 4, 3, 2, 5, 6, three))
    write(t, "m_equals_n", kvtc_call(20, 4, 3, 3, 2, 6, three))
    duplicated = [2.0] * 6 + [5.0] * 6 + [0.5, -1, 1.5, 0, 2, -0.5]
    write(t, "duplicated_coordinates", kvtc_call(7, 3, 6, 6, 3, 4, duplicated))
    write(t, "single_site", kvtc_call(99, 3, 1, 1, 1, 3, [1.0, 2.0, 0.5]))
    write(t, "m_above_n", kvtc_call(5, 4, 3, 4, 5, 6, three))
    write(t, "niter_zero", kvtc_call(5, 4, 3, 2, 5, 0, three))
    with_nan = list(three)
    with_nan[7] = float("nan")
    with_nan[1] = math.inf
    write(t, "nan_and_inf_data", kvtc_call(11, 4, 3, 2, 5, 6, with_nan, hostile=True))
    grid = [float(i % 15) for i in range(200)] + [float(i // 15) for i in range(200)]
    grid += [round(math.sin(i) * 64) / 64 for i in range(200)]
    write(t, "many_sites", kvtc_call(3, 3, 200, 10, 5, 6, grid, many_sites=True))
    # ncol = NA_integer_ from R, and the other int edges of ncol: p = ncol - 2
    # used to wrap and the NaN went into about 2^31 entries of beta.
    for ncol, name in [(INT_MIN, "ncol_int_min"), (INT_MIN + 1, "ncol_int_min_plus_1"),
                       (INT_MAX - 1, "ncol_int_max_minus_1"), (INT_MAX, "ncol_int_max")]:
        write(t, name, kvtc_call(5, ncol, 3, 2, 5, 6, []))
    # Within the limits, a workspace beyond the address space: refused
    # before the table (absent here) is read.
    write(t, "n_and_m_int_max", kvtc_call(5, 3, INT_MAX, INT_MAX, 5, 6, []))
    write(t, "t0_int_max", kvtc_call(9, 4, 3, 2, INT_MAX, 6, three))


def run_problem(ncol, n, m, t0, niter, table, edges=False):
    """problem(): plain draws for the pieces, count() ones with edges."""
    if edges:
        data = count(ncol, 3, 6) + count(n, 1, 14)
        data += count(m, 1, min(n, 10) if 1 <= n <= 14 else 10)
        data += count(t0, 1, 6) + count(niter, 1, 10)
    else:
        data = integer(ncol, 3, 6) + integer(n, 1, 14) + integer(m, 1, min(n, 10))
        data += integer(t0, 1, 6) + integer(niter, 1, 10)
    data += byte(1)  # plausible values
    for v in table:
        data += byte(1) + moderate(v)
    return data


def kvtc_run():
    t = "fuzz_kvtc_run"
    three = [0, 1, 3, 0, 2, 1, 0.5, -0.25, 0.875, 1, -1, 0.5]
    problem = run_problem(4, 3, 2, 3, 6, three)
    # Pieces of 1, 2 and 3 iterations, with and without records.
    pieces = flag(False) + problem + struct.pack(">I", 4242)
    pieces += integer(1, 1, 6) + byte(1) + integer(0, 0, 2) + integer(1, 0, 3)
    pieces += integer(2, 1, 6) + byte(0) + integer(0, 0, 3)
    pieces += integer(3, 1, 6) + byte(1) + integer(2, 0, 2) + integer(2, 0, 3)
    write(t, "pieces_1_2_3", pieces)
    write(t, "one_site", flag(False) + run_problem(3, 1, 1, 1, 3, [1.0, 2.0, 0.5])
          + struct.pack(">I", 9) + integer(3, 1, 3) + byte(1) + integer(0, 0, 2)
          + integer(1, 0, 3))

    def continuation(accepted, restarts, chunk, rows, restart_len, theta, ncol=4, n=3, m=2,
                     t0=3, niter=6, behind_niter=None, extra=b""):
        """A hostile call; behind_niter = k gives accepted = niter - k."""
        held = 3 <= ncol <= 6 and 1 <= n <= 14
        data = flag(True) + run_problem(ncol, n, m, t0, niter, three if held else [],
                                        edges=True)
        data += flag(False) + struct.pack(">I", 77)
        if behind_niter is not None:
            data += byte(2) + byte(behind_niter)
        elif -1 <= accepted <= 10:
            data += byte(3) + integer(accepted, -1, 10)
        else:
            data += byte(0) + edge(accepted)
        data += byte(1) + count(restarts, -1, 1000)
        data += count(chunk, -1, 12)
        data += count(rows, -1, 14)
        if restart_len == 1001:
            data += integer(3, -1, 3)
        else:
            data += integer(0, -1, 3) + count(restart_len, -1, 4)
        for v in theta:
            data += flag(True) + value(v)
        return data + extra

    write(t, "resume_nan_state", continuation(2, 3, 2, 2, 4, [NAN_F, 0.5, INF_F, 1.0, -0.0]))
    write(t, "resume_at_cap_edge", continuation(1, 999, 5, 5, 0, [0.1, 0.2, 1.0, 0.0, 0.0]))
    write(t, "short_trace", continuation(1, 0, 4, 2, 4, [0.0] * 5))
    write(t, "chunk_zero", continuation(0, 0, 0, 0, 0, [0.0] * 5))
    # The int edges of ncol: p = ncol - 2 was formed before the limits.
    write(t, "ncol_int_min", continuation(0, 0, 4, 4, 4, [0.0] * 3, ncol=INT_MIN))
    write(t, "ncol_int_max_minus_1", continuation(0, 0, 4, 4, 4, [0.0] * 3, ncol=INT_MAX - 1))
    # niter = INT_MAX resumed one iteration short with chunk 1 and a one-row
    # trace: the driver's counter wrapped, the call never ended and wrote
    # past the trace.  Then chunk INT_MAX, three short with three rows, and
    # records of INT_MAX rows and INT_MAX restart entries.
    state = [0.1, 0.2, 1.0, 0.0, 0.0]
    write(t, "niter_int_max_resumed_chunk_1",
          continuation(0, 0, 1, 1, 4, state, niter=INT_MAX, behind_niter=1))
    write(t, "niter_int_max_resumed_chunk_int_max",
          continuation(0, 0, INT_MAX, 1, 4, state, niter=INT_MAX, behind_niter=1))
    write(t, "niter_int_max_three_short",
          continuation(0, 0, INT_MAX, 3, 1001, state, niter=INT_MAX, behind_niter=3))
    write(t, "trace_rows_int_max",
          continuation(0, 0, 2, INT_MAX, INT_MAX, state, niter=INT_MAX, behind_niter=2))
    # A new run of INT_MAX iterations: the target shortens the chunk.
    write(t, "new_run_niter_int_max",
          continuation(0, 0, INT_MAX, 0, 4, state, niter=INT_MAX, extra=integer(3, 1, 12)))
    # Within the limits, a workspace beyond the address space: refused
    # before the table (absent here) is read.
    write(t, "n_and_m_int_max",
          continuation(0, 0, 5, 0, 0, [0.0] * 3, ncol=3, n=INT_MAX, m=INT_MAX))


def prediction_call(n, ncol, nsites, k, threads, params, beta, table, sites,
                    hostile=False, many_sites=False, ones=False):
    """One spatsa_predict call; table and sites column by column."""
    # The shape byte: a multiple of 8 reads n from 1..120, and its eighth
    # must not be a multiple of 16 (that reads any int).
    if many_sites:
        data = byte(8) + integer(n, 1, 120)
    else:
        data = byte(9) + integer(n, -1, 40)
    data += byte(1) + integer(ncol, 1, 5)
    data += byte(1) + integer(nsites, -1, 20)
    # k = INT_MAX (every site) through any_int(), else from -1..42.
    data += byte(0) + byte(1) if k == "all" else byte(1) + integer(k, -1, 42)
    data += byte(1) + integer(threads, -1, 4)
    if params is None:  # hostile parameters: NaN range, infinite sill, -1 nugget
        data += flag(False) + value(NAN_F) + value(INF_F) + value(-1.0)
    else:
        phi, sigma2, tau2 = params
        data += flag(True) + moderate(phi - 1 / 64) + moderate(sigma2 - 1 / 64)
        data += moderate(tau2)
    data += flag(hostile)
    for v in list(beta) + list(table) + list(sites):
        if hostile:
            data += value(v)
        elif isinstance(v, float) and (math.isnan(v) or math.isinf(v)):
            data += byte(0) + value(v)
        else:
            data += byte(1) + moderate(v)
    # The model entry's call: weights of 1, or none.
    data += flag(ones)
    return data


def prediction():
    t = "fuzz_prediction"
    # Five sites with one covariate (x, z, y, covariate), three new sites.
    five = [0, 1, 3, 0.5, 2] + [0, 2, 1, 1.5, 3] + [1.25, -0.375, 0.875, 2, 0.25]
    five += [0.5, -1, 0.25, 2, -0.5]
    new = [0.25, 1.5, 2.875] + [0.5, 1.75, 2.875] + [0, 1, -2]
    params = (1.515625, 2.015625, 0.25)
    write(t, "five_sites_exact", prediction_call(5, 4, 3, 5, 1, params, [0.75, -0.25], five, new))
    write(t, "five_sites_local", prediction_call(5, 4, 3, 2, 2, params, [0.75, -0.25], five, new))
    write(t, "five_sites_local_weights_one",
          prediction_call(5, 4, 3, 2, 2, params, [0.75, -0.25], five, new, ones=True))
    # Without nugget, a new site on an observed one, and a duplicated site.
    duplicated = [0, 1, 2, 0] + [0, 0, 0, 0] + [1, -1, 0.5, 2]
    write(t, "duplicated_no_nugget",
          prediction_call(4, 3, 2, 3, 1, (1.015625, 1.015625, 0.0), [0.0], duplicated,
                          [0, 2] + [0, 0]))
    bad_new = [math.nan, 1.5, 2.875] + [0.5, math.inf, 2.875] + [0, 1, math.nan]
    write(t, "non_finite_new_sites",
          prediction_call(5, 4, 3, 3, 1, params, [0.75, -0.25], five, bad_new))
    write(t, "hostile_parameters",
          prediction_call(5, 4, 3, 3, 1, None, [0.75, -0.25], five, new))
    write(t, "k_zero", prediction_call(5, 4, 3, 0, 1, params, [0.75, -0.25], five, new))
    write(t, "no_new_sites", prediction_call(5, 4, 0, 3, 4, params, [0.75, -0.25], five, []))
    grid = [float(i % 12) for i in range(120)] + [float(i // 12) for i in range(120)]
    grid += [round(math.sin(i) * 64) / 64 for i in range(120)]
    many_new = [i * 0.75 for i in range(20)] + [i * 0.625 for i in range(20)]
    write(t, "many_sites_local",
          prediction_call(120, 3, 20, 12, 4, (2.015625, 1.015625, 0.125), [0.0], grid, many_new,
                          many_sites=True))
    write(t, "many_sites_exact",
          prediction_call(120, 3, 20, "all", 3, (2.015625, 1.015625, 0.125), [0.0], grid, many_new,
                          many_sites=True))


def left_out_call(n, ncol, k, threads, folds, matern, params, beta, table, fold,
                  many_sites=False):
    """One spatsa_predict_left_out call; table column by column."""
    data = byte(0) + integer(n, 1, 120) if many_sites else byte(1) + integer(n, -1, 40)
    data += integer(ncol, 2, 5) + count(k, -1, 42) + count(threads, -1, 4)
    data += integer(folds, 0, 6) + flag(matern)
    if params is None:
        data += flag(False) + value(NAN_F) + value(INF_F) + value(-1.0)
    else:
        phi, sigma2, tau2 = params
        data += flag(True) + moderate(phi - 1 / 64) + moderate(sigma2 - 1 / 64)
        data += moderate(tau2)
    data += flag(False)
    for v in list(beta) + list(table):
        data += moderate(v)
    for f in fold:
        data += integer(f, 0, folds - 1)
    return data


def left_out():
    t = "fuzz_left_out"
    five = [0, 1, 3, 0.5, 2] + [0, 2, 1, 1.5, 3] + [1.25, -0.375, 0.875, 2, 0.25]
    five += [0.5, -1, 0.25, 2, -0.5]
    params = (1.515625, 2.015625, 0.25)
    write(t, "five_sites_loo", left_out_call(5, 4, 3, 1, 0, False, params, [0.75, -0.25],
                                             five, []))
    write(t, "five_sites_two_folds",
          left_out_call(5, 4, 2, 2, 2, True, params, [0.75, -0.25], five, [0, 1, 0, 1, 1]))
    write(t, "one_fold", left_out_call(5, 4, 3, 1, 1, False, params, [0.75, -0.25], five,
                                       [0] * 5))
    write(t, "hostile_parameters",
          left_out_call(5, 4, 3, 1, 0, False, None, [0.75, -0.25], five, []))
    grid = [float(i % 12) for i in range(120)] + [float(i // 12) for i in range(120)]
    grid += [round(math.sin(i) * 64) / 64 for i in range(120)]
    write(t, "many_sites_blocks",
          left_out_call(120, 3, 12, 4, 4, False, (2.015625, 1.015625, 0.125), [0.0], grid,
                        [(i % 12) // 6 + 2 * ((i // 12) // 5) for i in range(120)],
                        many_sites=True))


def simulation_call(conditional, n, nsites, ncol, k, nsim, threads, response, seed, params,
                    beta, table, sites, repeats):
    """One spatsa_simulate_sites (conditional False) or _conditional call."""
    data = flag(conditional)
    if conditional:
        data += integer(n, -1, 30)
    data += integer(nsites, -1, 30) + integer(ncol, 2, 4)
    data += count(k, -1, 64) + count(nsim, -1, 4) + count(threads, -1, 4)
    data += flag(response) + bits64(seed)
    phi, sigma2, tau2 = params
    data += flag(True) + moderate(phi - 1 / 64) + moderate(sigma2 - 1 / 64)
    data += moderate(tau2 - 1 / 64) + flag(False)
    for v in list(beta) + list(table) + list(sites):
        data += moderate(v)
    for j in range(1, nsites):
        data += byte(0 if j in repeats else 1)
    return data


def simulation():
    t = "fuzz_simulation"
    params = (1.515625, 1.015625, 0.25)
    sites = [0.25, 1.5, 2.875, 0.5] + [0.5, 1.75, 2.875, 3.0] + [0, 1, -2, 0.5]
    write(t, "exact_four_sites",
          simulation_call(False, 0, 4, 4, 4, 3, 2, True, 7, params, [0.75, -0.25], [], sites,
                          []))
    write(t, "sequential_repeated_site",
          simulation_call(False, 0, 4, 4, 2, 2, 1, False, 9, params, [0.75, -0.25], [], sites,
                          [2]))
    five = [0, 1, 3, 0.5, 2] + [0, 2, 1, 1.5, 3] + [1.25, -0.375, 0.875, 2, 0.25]
    five += [0.5, -1, 0.25, 2, -0.5]
    write(t, "conditional_five_sites",
          simulation_call(True, 5, 4, 4, 3, 4, 3, True, 11, params, [0.75, -0.25], five, sites,
                          [3]))
    write(t, "k_zero",
          simulation_call(False, 0, 4, 4, 0, 1, 1, True, 1, params, [0.75, -0.25], [], sites,
                          []))


def engine():
    t = "fuzz_engine"

    def fit(ncol, n, scheme, m, clusters, exact_size, t0, niter, chains, values,
            pieces, threads, hostile):
        data = byte(1) + integer(ncol, 3, 5) + integer(n, 1, 24)
        data += integer(scheme, 0, 1) + integer(m, 1, min(n, 12))
        data += integer(clusters, 1, 4) + flag(exact_size)
        data += count(t0, 1, 5) + count(niter, 1, 12) + count(chains, 1, 4)
        data += bits64(20261222)
        data += byte(1)  # moderate values
        data += b"".join(moderate(v * 8) for v in values)
        data += count(threads, 1, 3)
        if niter > 64:
            return data + integer(pieces[0], 1, 6)  # one piece of a long run
        data += integer(len(pieces), 1, 4)
        data += b"".join(integer(p, 1, 6) for p in pieces)
        data += flag(hostile)
        return data

    sites = [0, 1, 3, 0, 2, 5, 1, 4, 2, 2,        # x
             1, 0, 2, 4, 3, 1, 5, 0, 2, 3,        # z
             0.5, -0.25, 0.875, 1, -1, 0.5, 0.25, 0, 1.5, -0.5,  # y
             1, -1, 0.5, 0, 0.25, -0.5, 1, 0, -1, 0.5]           # covariate
    write(t, "clusters_pieces", fit(4, 10, 1, 6, 2, True, 2, 9, 3, sites, [1, 2, 6], 2, False))
    write(t, "uniform_one_piece", fit(4, 10, 0, 4, 1, True, 3, 6, 2, sites, [6], 3, False))
    write(t, "clusters_n_equals_m", fit(4, 10, 1, 10, 2, True, 1, 5, 2, sites, [2], 1, False))
    write(t, "sizes_not_matching", fit(4, 10, 1, 7, 2, False, 1, 5, 2, sites, [2], 1, False))
    coincident = [1] * 10 + [2] * 10 + sites[20:]
    write(t, "coincident_sites", fit(4, 10, 1, 8, 4, True, 2, 6, 2, coincident, [3], 2, True))
    write(t, "hostile_header", byte(0) + b"\x01" * 40)
    # The edges: every chain on INT_MAX threads asked (at most the chains
    # are used), a run of INT_MAX iterations (one piece of it), t0 INT_MAX.
    write(t, "threads_int_max", fit(4, 10, 1, 6, 2, True, 2, 9, 3, sites, [2, 5], INT_MAX, False))
    write(t, "niter_int_max", fit(4, 10, 0, 4, 1, True, 3, INT_MAX, 2, sites, [6], INT_MAX, False))
    write(t, "t0_int_max", fit(4, 10, 1, 6, 2, True, INT_MAX, 9, 2, sites, [4], 2, False))


def uncertainty():
    t = "fuzz_uncertainty"

    def call(ncol, n, clusters_scheme, m, clusters, exact_size, t0, niter, average_first,
             chains, kh, kj, neighbours, table, theta, with_chains, threads=2, pieces=(1, 4),
             hostile=False):
        data = integer(ncol, 3, 5) + integer(n, 1, 30) + flag(clusters_scheme)
        data += count(m, 1, n) + count(clusters, 1, 4) + flag(exact_size)
        if not exact_size:
            data += count(3, 1, 10)
        data += count(t0, 1, 50) + count(niter, 1, 300) + count(average_first, 0, 300)
        data += integer(chains, 1, 5) + count(kh, 2, 6) + count(kj, 1, 6)
        data += byte(3) + integer(1, -8, 8)  # seed 1 through any_int()
        data += count(neighbours, -1, 31) + count(threads, 1, 8)
        data += integer(len(pieces), 1, 3) + b"".join(count(p, 1, 6) for p in pieces)
        if hostile:  # every value through value(): the theta given exactly
            data += byte(0)
            data += b"".join(value(v) for v in table) + b"".join(value(v) for v in theta)
        else:
            data += byte(1)  # moderate values
            data += b"".join(moderate(v * 8) for v in table)
            data += b"".join(moderate(v * 64) for v in theta)
        data += flag(with_chains)
        data += b"".join(moderate((k % 5 - 2) / 16 * 64) for k in range((ncol + 1) * chains))
        return data

    n = 24
    table = [float(i % 6) for i in range(n)] + [float(i // 6) for i in range(n)]
    table += [round(math.sin(i) * 8) / 8 for i in range(n)]
    table += [round(math.cos(3 * i) * 8) / 8 for i in range(n)]
    theta = [0.25, -0.125, 0.5, 0.0, -1.5]
    write(t, "uniform_last", call(4, n, False, 12, 1, True, 10, 200, 0, 1, 4, 3, -1,
                                  table, theta, False))
    write(t, "clusters_average_chains", call(4, n, True, 12, 3, True, 10, 200, 101, 4, 3, 2,
                                             6, table, theta, True))
    write(t, "too_small", call(4, n, False, 4, 1, True, 10, 200, 0, 1, 3, 2, 30,
                               table, theta, False))
    write(t, "clusters_not_m", call(4, n, True, 12, 2, False, 10, 200, 0, 1, 3, 2, 3,
                                    table, theta, False))
    # The hostile tester's reproductions.  niter = INT_MAX: the run's
    # recursion never returned (its counter wrapped); averaged, last
    # iterate, and with t0 = INT_MAX (all at the constant gain).
    write(t, "niter_int_max_average", call(4, n, True, 12, 3, True, 10, INT_MAX, 1, 4, 3, 2,
                                           6, table, theta, True))
    write(t, "niter_int_max_last", call(4, n, False, 12, 1, True, 10, INT_MAX, 0, 1, 3, 2,
                                        -1, table, theta, False))
    write(t, "t0_niter_int_max", call(4, n, False, 12, 1, True, INT_MAX, INT_MAX, INT_MAX, 2,
                                      3, 2, -1, table, theta, True))
    # INT_MAX threads: a storage refusal once (scratch for every thread
    # asked); pieces of the job of 1 and INT_MAX draws.
    write(t, "threads_int_max", call(4, n, True, 12, 3, True, 10, 200, 101, 4, 3, 2, -1,
                                     table, theta, True, threads=INT_MAX, pieces=(1, INT_MAX)))
    write(t, "vecchia_threads_int_max", call(4, n, False, 12, 1, True, 10, 200, 0, 1, 3, 2, 5,
                                             table, theta, False, threads=INT_MAX))
    write(t, "neighbours_int_max", call(4, n, False, 12, 1, True, 10, 200, 0, 1, 3, 2, INT_MAX,
                                        table, theta, False, pieces=(INT_MAX,)))
    write(t, "bad_pieces", call(4, n, False, 12, 1, True, 10, 200, 0, 1, 3, 2, 3,
                                table, theta, False, pieces=(0,)))
    # beta ~ 1e300: the quadratic form overflows; reported as a covariance
    # not positive definite, and the exact log-likelihood wrote -Inf.
    write(t, "beta_1e300", call(4, n, False, 12, 1, True, 10, 200, 0, 1, 3, 2, -1,
                                table, [1e300] + theta[1:], False, hostile=True))


def covariance_call(family, distance, anisotropic, parameters, fixed, reason_size, pairs,
                    plausible=True):
    """One fuzz_covariance input: the model, the reason's size, the pairs
    (each a, b as (x, z), (x, z)) as moderate values over 64."""
    data = byte(1) + integer(family, 0, 3) + byte(1) + integer(distance, 0, 1)
    data += byte(1) + integer(anisotropic, 0, 1) + flag(plausible)
    for p, f in zip(parameters, fixed):
        data += (moderate(p) if plausible else value(p)) + flag(f)
    data += integer(reason_size, 0, 40) + integer(len(pairs), 0, 12)
    a = [c for pair in pairs for c in pair[0]]
    b = [c for pair in pairs for c in pair[1]]
    for v in a + b:
        data += byte(1) + moderate(v / 64)
    return data


def covariance():
    t = "fuzz_covariance"
    pairs = [((0, 0), (1, 0)), ((2, 3), (2, 3)), ((-4, 1), (5, -2)), ((10, 45), (11, 46))]
    # Plausible parameters are moved inside the limits by the target:
    # phi and sigma2 + 1/64, nu 0.1 + (nu mod 20), angle mod 180, ratio + 1.
    base = [1.5, 1.0, 0.25, 1.4, 30.0, 1.5]
    for family, name in enumerate(["exponential", "matern", "gaussian", "spherical"]):
        write(t, name, covariance_call(family, 0, 0, base, [0] * 6, 24, pairs))
        write(t, name + "_anisotropic", covariance_call(family, 0, 1, base, [0] * 6, 24, pairs))
    write(t, "matern_sphere", covariance_call(1, 1, 0, [200.0] + base[1:], [0] * 6, 3, pairs))
    write(t, "free_zero_nugget", covariance_call(0, 0, 0, [1.5, 1.0, 0.0, 0, 0, 0], [0] * 6,
                                                 40, pairs))
    write(t, "hostile", covariance_call(1, 1, 1, [NAN_F, INF_F, -1.0, 0.0, 180.0, 0.5],
                                        [1] * 6, 1, pairs, plausible=False))


def engine_model_call(ncol, n, scheme, m, t0, niter, chains, family, distance, anisotropic,
                      parameters, fixed, table, weighting, weights=()):
    """One fuzz_engine_model input; parameters are moderate values from
    which the target takes 0.25 + |v| (nu capped at 20, the angle mod 180,
    the ratio + 1); table column by column, values over 4."""
    data = integer(ncol, 3, 4) + integer(n, 2, 20) + integer(scheme, 0, 1)
    data += integer(m, 1, min(n, 8)) + integer(t0, 1, 5) + integer(niter, 1, 10)
    data += integer(chains, 1, 3) + bits64(0x5EED)
    data += byte(1) + integer(family, 0, 3) + byte(1) + integer(distance, 0, 1)
    data += byte(1) + integer(anisotropic, 0, 1) + flag(True)
    for v, f in zip(parameters, fixed):
        data += moderate(v) + flag(f)
    for v in table:
        data += byte(1) + moderate(v / 4)
    data += integer(weighting, 0, 2)
    for w in weights:
        data += byte(1) + moderate(w - 0.125)
    return data


def engine_model():
    t = "fuzz_engine_model"
    n = 12
    xs = [float(i % 4) * 2 for i in range(n)] + [float(i // 4) * 2 for i in range(n)]
    ys = [round(math.sin(i) * 32) / 32 for i in range(n)]
    cov = [round(math.cos(i) * 16) / 16 for i in range(n)]
    params = [2.0, 0.75, 0.0, 1.25, 30.0, 0.5]
    write(t, "exponential", engine_model_call(4, n, 1, 6, 3, 10, 2, 0, 0, 0, params, [0] * 6,
                                              xs + ys + cov, 0))
    write(t, "matern_nu_free_weights_one",
          engine_model_call(4, n, 0, 8, 2, 10, 3, 1, 0, 0, params, [0] * 6, xs + ys + cov, 1))
    write(t, "anisotropic_fixed_angle",
          engine_model_call(4, n, 1, 6, 3, 8, 2, 2, 0, 1, params, [0, 0, 0, 0, 1, 0],
                            xs + ys + cov, 2, [1.0 + (i % 3) for i in range(n)]))
    write(t, "spherical_three_columns",
          engine_model_call(3, n, 0, 5, 1, 10, 1, 3, 0, 0, params, [0, 1, 0, 0, 0, 0], xs + ys, 0))


def polish():
    t = "fuzz_polish"

    def call(ncol, n, family, sphere, aniso, parameters, fixed, k, steps, tolerance, exact,
             order, work, table, weights):
        data = integer(ncol, 3, 5) + integer(n, 1, 24) + integer(family, 0, 4)
        data += flag(sphere) + flag(aniso)
        data += b"".join(value(v) for v in parameters) + byte(fixed)
        data += count(k, 1, 45) + count(steps, 0, 2) + value(tolerance)
        data += count(exact, 0, 50) + count(order, 0, 2) + bits64(1)
        data += integer(work, 1, 64)
        data += b"".join(value(v) for v in table)
        data += flag(weights is not None)
        if weights is not None:
            data += b"".join(value(v) for v in weights)
        return data

    n = 24
    xs = [float(i % 6) * 2 for i in range(n)]
    zs = [float(i // 6) * 2 for i in range(n)]
    ys = [round(math.sin(i) * 8) / 8 for i in range(n)]
    cov = [round(math.cos(3 * i) * 4) / 4 for i in range(n)]
    table4 = xs + zs + ys + cov
    exponential = [4.0, 1.0, 0.25, 0.5, 0.0, 1.0]
    write(t, "exponential", call(4, n, 0, False, False, exponential, 0, 8, 2, 1 / 128, 0,
                                 0, 7, table4, None))
    write(t, "exact_small", call(4, n, 0, False, False, exponential, 0, 8, 2, 1 / 128, 40,
                                 0, 5, table4, None))
    matern = [3.0, 1.0, 0.5, 1.5, 0.0, 1.0]
    write(t, "matern_weights", call(4, n, 1, False, False, matern, 0, 10, 2, 1 / 128, 0, 2,
                                    9, table4, [1.0 + (i % 3) / 2 for i in range(n)]))
    aniso = [5.0, 1.0, 0.25, 0.5, 30.0, 2.0]
    write(t, "anisotropic_fixed_nugget", call(4, n, 0, False, True, aniso, 4, 6, 2, 1 / 128,
                                              0, 1, 11, table4, None))
    lonlat = [x + 10.0 for x in xs] + [z + 40.0 for z in zs] + ys + cov
    write(t, "sphere_gaussian", call(4, n, 2, True, False, [300.0, 1.0, 0.25, 0.5, 0.0, 1.0],
                                     0, 8, 2, 1 / 128, 0, 0, 13, lonlat, None))
    write(t, "no_covariates", call(3, n, 3, False, False, [8.0, 1.0, 0.25, 0.5, 0.0, 1.0], 0,
                                   5, 2, 1 / 128, 0, 0, 3, xs + zs + ys, None))


if __name__ == "__main__":
    lu()
    inverse()
    cholesky()
    indexx()
    sampling()
    binary_trans()
    variates()
    special_functions()
    densities()
    arrays()
    kvtc()
    kvtc_run()
    prediction()
    left_out()
    simulation()
    covariance()
    engine_model()
    engine()
    uncertainty()
    polish()
