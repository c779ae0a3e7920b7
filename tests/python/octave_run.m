% Runs the Octave build of cull on every problem of a file and writes the
% results to another, for the Python tests to compare bit for bit.
%
% Records, all little-endian doubles:
%   problem: N, eps, lowerBound, repeat, X (3N, column by column), Y (3N)
%   result:  n, keptIdx (n), R (9, column-major), lowerBound out
function octave_prune(problemsPath, resultsPath)
  in = fopen(problemsPath, 'r', 'ieee-le');
  out = fopen(resultsPath, 'w', 'ieee-le');
  count = 0;
  while true
    head = fread(in, 4, 'double');
    if numel(head) < 4
      break;
    end
    N = head(1);
    X = reshape(fread(in, 3 * N, 'double'), 3, N);
    Y = reshape(fread(in, 3 * N, 'double'), 3, N);
    [kept, R, lb] = cull(X, Y, head(2), head(3), head(4));
    fwrite(out, [numel(kept); double(kept); R(:); lb], 'double');
    count = count + 1;
  end
  fclose(in);
  fclose(out);
  printf('%d problems run\n', count);
end
