% Runs the Octave build of cull or cullsolve on every problem of a file and
% writes the results to another, for the Python tests to compare bit for bit.
%
% Records, all little-endian doubles:
%   problem: N, eps, lowerBound, repeat, X (3N, column by column), Y (3N)
%   result:  n, indices (n), m, values (m)
% where, for 'prune', [keptIdx, R, lowerBound] = cull(X, Y, eps, lowerBound,
% repeat) gives indices keptIdx and values [R(:); lowerBound], and, for
% 'solve', [R, inliers, count, upperBound] = cullsolve(X, Y, eps) gives
% indices inliers and values [R(:); count; upperBound].
function octave_run(what, problemsPath, resultsPath)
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
    switch what
      case 'prune'
        [indices, R, lb] = cull(X, Y, head(2), head(3), head(4));
        values = [R(:); lb];
      case 'solve'
        [R, indices, n, upperBound] = cullsolve(X, Y, head(2));
        values = [R(:); n; upperBound];
      otherwise
        error('octave_run: no function %s', what);
    end
    fwrite(out, [numel(indices); double(indices); numel(values); values], 'double');
    count = count + 1;
  end
  fclose(in);
  fclose(out);
  printf('%d problems run\n', count);
end
