// The distinct ID keys of a log in the order of lower(), as an analytic database gives them (it
// passes over the few lines that are not valid UTF-8):
//   node duckdb_distinct.mjs LOG OUTPUT THREADS   (with @duckdb/node-api installed beside it by npm)
// THREADS: as many as the processors the program compared with may run on.
import { DuckDBInstance } from '@duckdb/node-api';
const [file, out, threads] = process.argv.slice(2);
const unit = String.fromCharCode(31);  // a byte no log line holds: each line is one column
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
await connection.run(`SET threads = ${Number(threads)}`);
await connection.run(`COPY (SELECT DISTINCT substr(line, 1, 24) AS k
  FROM read_csv('${file}', columns = {'line': 'VARCHAR'}, delim = '${unit}', quote = '',
                escape = '', header = false, auto_detect = false, strict_mode = false,
                ignore_errors = true,
                max_line_size = 100000000)
  ORDER BY lower(k)) TO '${out}' (HEADER false, QUOTE '')`);
