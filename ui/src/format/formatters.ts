// Sizes, speeds, durations and counts in the interface language, with the locale's short unit names.
export interface Formatters {
  bytes: (n: number) => string;
  speed: (bytesPerSecond: number) => string;
  duration: (seconds?: number | null) => string;
  count: (n: number) => string;
}

const byteUnits = ["byte", "kilobyte", "megabyte", "gigabyte", "terabyte"] as const;

function build(tag: string): Formatters {
  const cache = new Map<string, Intl.NumberFormat>();
  const unit = (u: string, decimals: number) => {
    const k = `${u}/${decimals}`;
    let f = cache.get(k);
    if (!f) {
      f = new Intl.NumberFormat(tag, {
        style: "unit",
        unit: u,
        unitDisplay: "short",
        minimumFractionDigits: decimals,
        maximumFractionDigits: decimals,
      });
      cache.set(k, f);
    }
    return f;
  };
  const whole = new Intl.NumberFormat(tag, { maximumFractionDigits: 0 });

  const bytes = (n: number) => {
    if (!Number.isFinite(n) || n <= 0) return unit("byte", 0).format(0);
    let i = 0;
    let v = n;
    while (v >= 1024 && i < byteUnits.length - 1) {
      v /= 1024;
      i++;
    }
    const decimals = i === 0 ? 0 : i <= 2 ? (v < 10 ? 1 : 0) : v < 10 ? 2 : 1;
    return unit(byteUnits[i], decimals).format(v);
  };

  const speed = (bps: number) => {
    if (!Number.isFinite(bps) || bps < 1024) return unit("megabyte-per-second", 1).format(0);
    const v = bps / 1_048_576;
    return unit("megabyte-per-second", v >= 100 ? 0 : 1).format(v);
  };

  const duration = (seconds?: number | null) => {
    if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return "—";
    const s = Math.round(seconds);
    if (s < 60) return unit("second", 0).format(s);
    const m = Math.floor(s / 60);
    if (m < 60) return unit("minute", 0).format(m);
    const h = Math.floor(m / 60);
    if (h < 24) return m % 60 ? `${unit("hour", 0).format(h)} ${unit("minute", 0).format(m % 60)}` : unit("hour", 0).format(h);
    const d = Math.floor(h / 24);
    return h % 24 ? `${unit("day", 0).format(d)} ${unit("hour", 0).format(h % 24)}` : unit("day", 0).format(d);
  };

  return { bytes, speed, duration, count: (n) => whole.format(Math.round(n)) };
}

const sets = new Map<string, Formatters>();
export function formatters(tag: string): Formatters {
  let f = sets.get(tag);
  if (!f) sets.set(tag, (f = build(tag)));
  return f;
}
