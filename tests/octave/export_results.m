% Runs the Octave build of cull on seeded problems and writes each problem
% with its results to a file, so that the stand-in host can run the same
% problems through its own build and compare bit for bit. Each problem is
% run on 1, 2, 4 and 8 threads (CULL_NUM_THREADS), which must agree bit for
% bit; the last problem is large enough to split among them.
%
% Record per problem, all as little-endian doubles:
%   N, eps, lowerBound, repeat, X (3N), Y (3N), n, keptIdx (n), R (9), lowerBound out
function export_results(path)
  cases = [  0  1.0   0  0
             1  1.0   0  1
             5  2.0   1  0
            40  0.5   0  1
           120  1.0   3  0
           120  1.0   3  1
           300  1.0   0  1
           300  5.0  -2  0
           300 10.0  40  1
          2000  1.0   0  1];
  out = fopen(path, 'w', 'ieee-le');
  for c = 1:rows(cases)
    N = cases(c, 1);
    eps = cases(c, 2) * pi / 180;
    lowerBound = cases(c, 3);
    repeat = cases(c, 4);
    [X, Y] = syntheticProblem(N, 0.7, eps, 100 + c);
    if N >= 5
      X(:, 3) = 2.5 * X(:, 3);   % lengths other than 1 are normalised
      Y(:, 4) = Y(:, 2);         % a shared direction
    end
    unsetenv('CULL_NUM_THREADS');
    [kept, R, lb] = cull(X, Y, eps, lowerBound, repeat);
    for threads = {'2', '4', '8'}
      setenv('CULL_NUM_THREADS', threads{1});
      [keptT, RT, lbT] = cull(X, Y, eps, lowerBound, repeat);
      unsetenv('CULL_NUM_THREADS');
      if ~isequal(keptT, kept) || ~isequal(typecast(RT(:), 'uint64'), typecast(R(:), 'uint64')) ...
         || lbT ~= lb
        error('problem %d: %s threads differ from one', c, threads{1});
      end
    end
    fwrite(out, [N, eps, lowerBound, repeat], 'double');
    fwrite(out, X(:), 'double');
    fwrite(out, Y(:), 'double');
    fwrite(out, numel(kept), 'double');
    fwrite(out, double(kept), 'double');
    fwrite(out, R(:), 'double');
    fwrite(out, lb, 'double');
  end
  fclose(out);
  printf('%d problems written to %s\n', rows(cases), path);
end
