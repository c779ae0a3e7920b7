% Calls the Octave build of cull on problems and checks its results, their
% classes and shapes, and every error message. Prints a summary line and
% exits with status 1 when a check fails.
function test_cull()
  failures = {};
  passed = 0;

  function check(ok, what)
    if ok
      passed = passed + 1;
    else
      failures{end + 1} = what;
      printf('FAILED: %s\n', what);
    end
  end

  eps = pi / 180;
  [X, Y, Q, isInlier] = syntheticProblem(300, 0.8, eps, 3);
  N = columns(X);

  % Results, classes and shapes.
  [kept, R, lb] = cull(X, Y, eps, 0, true);
  check(isa(kept, 'uint32') && iscolumn(kept), 'keptIdx is a uint32 column');
  check(isa(R, 'double') && isequal(size(R), [3 3]), 'R is a 3x3 double');
  check(isa(lb, 'double') && isscalar(lb), 'lowerBound is a double scalar');
  check(numel(unique(kept)) == numel(kept) && all(kept >= 1 & kept <= N), ...
        'keptIdx holds distinct columns of X');
  trueCount = nnz(acos(min(1, sum((Q * X) .* Y, 1))) <= eps);
  if trueCount >= lb
    check(all(ismember(find(isInlier), kept)), 'every true inlier survives');
  end
  check(lb >= nnz(isInlier) * 0.5, 'the lower bound rose to a sizeable inlier count');
  check(norm(R' * R - eye(3)) < 1e-12 && abs(det(R) - 1) < 1e-12, 'R is a rotation');
  check(nnz(sum((R * X - Y) .^ 2, 1) <= 4 * sin(eps / 2) ^ 2) == lb, ...
        'R makes exactly lowerBound inliers');

  % The same call gives the same answer; inputs other than double convert.
  [kept2, R2, lb2] = cull(X, Y, eps, int32(0), true);
  check(isequal(kept2, kept) && isequal(R2, R) && lb2 == lb, 'repeatable, integer lowerBound, logical repeat');
  [keptS, RS, lbS] = cull(X, Y, single(eps), 0, 1);
  [keptD, RD, lbD] = cull(X, Y, double(single(eps)), 0, 1);
  check(isequal(keptS, keptD) && isequal(RS, RD) && lbS == lbD, 'a single eps is used at its own value');
  [keptWide, RWide, lbWide] = cull(X, [Y, randn(3, 5)], eps, 0, true);
  check(isequal(keptWide, kept) && isequal(RWide, R) && lbWide == lb, ...
        'a wider Y uses its first N columns');

  % Empty problem: nothing kept, R zero, the converted bound returned.
  bounds = {7.9, 7; -2.9, -2; -0.5, 0; NaN, -2^31; Inf, -2^31; -Inf, -2^31; ...
            3e9, -2^31; -3e9, -2^31; 2^31 - 1, 2^31 - 1; true, 1; int8(-5), -5};
  for b = 1:rows(bounds)
    [k0, R0, lb0] = cull(zeros(3, 0), zeros(3, 0), eps, bounds{b, 1}, false);
    check(isa(k0, 'uint32') && isequal(size(k0), [0 1]) && isequal(R0, zeros(3)) && ...
          lb0 == bounds{b, 2}, sprintf('empty call with lowerBound %g', double(bounds{b, 1})));
  end

  % One correspondence: its own rotation makes it an inlier.
  [k1, R1, lb1] = cull([0; 0; 1], [1; 0; 0], 0.1, 0, false);
  check(isequal(k1, uint32(1)) && lb1 == 1 && norm(R1 * [0; 0; 1] - [1; 0; 0]) < 1e-15, ...
        'a single correspondence survives and sets R');

  % Lengths whose squares overflow or underflow: the columns' directions.
  [kB, RB, lbB] = cull([0; 0; 1e200], [1e-200; 0; 0], 0.1, 0, false);
  check(isequal(kB, uint32(1)) && lbB == 1 && norm(RB * [0; 0; 1] - [1; 0; 0]) < 1e-15, ...
        'columns of 1e200 and 1e-200 are used at their directions');

  % One x matched to two y 0.18 apart, eps 0.1: the rotation half-way makes
  % both inliers, so a lower bound of 2 keeps both.
  [kM, ~, lbM] = cull([1 1; 0 0; 0 0], [1 cos(0.18); 0 sin(0.18); 0 0], 0.1, 2, false);
  check(isequal(kM, uint32([1; 2])) && lbM == 2, 'two matches of one x farther apart than eps both survive');

  % eps from 0 to pi inclusive is accepted.
  for e = [0, -0, pi]
    [kE, ~, ~] = cull(X(:, 1:20), Y(:, 1:20), e, 0, false);
    check(isa(kE, 'uint32'), sprintf('eps = %g is accepted', e));
  end

  % Nothing removed: survivors in ascending order.
  [kAll, ~, ~] = cull(X(:, 1:20), Y(:, 1:20), pi, 0, false);
  check(isequal(kAll, uint32(1:20)'), 'with eps = pi nothing is removed');

  % Every error, one identifier and message each; the message's first line
  % is the fixed text, a second one says what was received.
  d3 = zeros(3, 4);
  calls = {
    @() cull(d3, d3, eps, 0), 'cull:inputCount', 'Invalid number of parameters. Expected 5 parameters.'
    @() cull(d3, d3, eps, 0, 0, 0), 'cull:inputCount', 'Invalid number of parameters. Expected 5 parameters.'
    @() cull(d3, d3, [], 0, 0), 'cull:notScalar', 'Invalid input. eps, lowerBound and repeat must be real numeric scalars.'
    @() cull(d3, d3, eps, 'a', 0), 'cull:notScalar', 'Invalid input. eps, lowerBound and repeat must be real numeric scalars.'
    @() cull(d3, d3, eps, 0, {1}), 'cull:notScalar', 'Invalid input. eps, lowerBound and repeat must be real numeric scalars.'
    @() cull(d3, d3, 1i, 0, 0), 'cull:notScalar', 'Invalid input. eps, lowerBound and repeat must be real numeric scalars.'
    @() cull(d3, d3, -0.1, 0, 0), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cull(d3, d3, NaN, 0, 0), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cull(d3, d3, pi + 2^-51, 0, 0), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cull(d3, d3, single(pi), 0, 0), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cull(d3, d3, int8(-1), 0, 0), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cull(d3, d3, 4, 'a', 0), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cull(single(d3), d3, -Inf, 0, 0), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cull(single(d3), d3, eps, 0, 0), 'cull:invalidType', 'Input argument must be of type double.'
    @() cull(d3, int32(d3), eps, 0, 0), 'cull:invalidType', 'Input argument must be of type double.'
    @() cull(true(2, 4), d3, eps, 0, 0), 'cull:invalidType', 'Input argument must be of type double.'
    @() cull(zeros(2, 4), d3, eps, 0, 0), 'cull:rows', 'Invalid input. Expected 3xn matrices'
    @() cull(d3, zeros(4, 4), eps, 0, 0), 'cull:rows', 'Invalid input. Expected 3xn matrices'
    @() cull(d3 + 1i, d3, eps, 0, 0), 'cull:notRealFull', 'Input argument must be a real, full double matrix.'
    @() cull(d3, sparse(d3), eps, 0, 0), 'cull:notRealFull', 'Input argument must be a real, full double matrix.'
    @() cull(d3, zeros(3, 3), eps, 0, 0), 'cull:columns', 'Invalid input. Y must have at least as many columns as X.'
  };
  for c = 1:rows(calls)
    [message, id] = raisedBy(calls{c, 1});
    check(strcmp(firstLine(message), calls{c, 3}) && strcmp(id, calls{c, 2}), ...
          sprintf('error %s "%s" (call %d)', calls{c, 2}, calls{c, 3}, c));
  end
  for outputs = [0 1 2 4]
    [message, id] = raisedWithOutputs(outputs);
    check(strcmp(message, sprintf(['Invalid number of output variables. Expected 3 LHS vars.\n' ...
                                   'Outputs requested: %d.'], outputs)) && strcmp(id, 'cull:outputCount'), ...
          sprintf('error with %d outputs', outputs));
  end
  % The second line says what was received and how to mend it.
  message = raisedBy(@() cull(X', Y', eps, 0, true));
  check(strcmp(message, sprintf(['Invalid input. Expected 3xn matrices\n' ...
                                 'X and Y are %dx3 and %dx3: pass X'' and Y''.'], N, N)), ...
        'error for Nx3 directions says to pass X'' and Y''');
  message = raisedBy(@() cull(X, single(Y), eps, 0, true));
  check(strcmp(message, sprintf(['Input argument must be of type double.\n' ...
                                 'Y is a 3x%d single array: pass double(Y).'], N)), ...
        'error for a single Y names its class and size');

  % CULL_NUM_THREADS and CULL_PROGRESS, read at each call: anything but
  % what they accept is refused.
  setenv('CULL_NUM_THREADS', 'two');
  [message, id] = raisedBy(@() cull(d3, d3, eps, 0, 0));
  unsetenv('CULL_NUM_THREADS');
  check(strcmp(message, ['Invalid CULL_NUM_THREADS. Expected it unset or empty (one thread), ' ...
                         '0 (one thread per core) or a positive whole number of threads.' ...
                         "\nCULL_NUM_THREADS is 'two'."]) && strcmp(id, 'cull:threadsVariable'), ...
        'error for CULL_NUM_THREADS=two');
  setenv('CULL_PROGRESS', 'yes');
  [message, id] = raisedBy(@() cull(d3, d3, eps, 0, 0));
  unsetenv('CULL_PROGRESS');
  check(strcmp(firstLine(message), ['Invalid CULL_PROGRESS. Expected it unset or empty (no progress), ' ...
                                    '0 (no progress) or 1.']) && strcmp(id, 'cull:progressVariable'), ...
        'error for CULL_PROGRESS=yes');
  setenv('CULL_NUM_THREADS', '4');
  setenv('CULL_PROGRESS', '0');
  [k4, R4, lb4] = cull(X, Y, eps, 0, true);
  unsetenv('CULL_NUM_THREADS');
  unsetenv('CULL_PROGRESS');
  [k1, R1, lb1] = cull(X, Y, eps, 0, true);
  check(isequal(k4, k1) && isequal(R4, R1) && lb4 == lb1, 'CULL_NUM_THREADS=4 gives the same results');

  % The help texts see one another, and lookfor finds them by the words a
  % user searches for.
  check(~isempty(strfind(help('cull'), 'See also CULLSOLVE, CULLREFINE')), 'help cull sees cullsolve and cullrefine');
  check(~isempty(strfind(help('cullsolve'), 'See also CULL, CULLREFINE')), 'help cullsolve sees cull and cullrefine');
  check(~isempty(strfind(help('cullrefine'), 'See also CULLSOLVE, CULL')), 'help cullrefine sees cullsolve and cull');
  for word = {'outlier', 'rotation', 'correspondences'}
    found = lookfor(word{1});
    check(all(ismember({'cull', 'cullsolve', 'cullrefine'}, cellstr(found))), ...
          sprintf('lookfor %s finds cull, cullsolve and cullrefine', word{1}));
  end

  printf('%d passed, %d failed\n', passed, numel(failures));
  if ~isempty(failures)
    exit(1);
  end
end

% The message a call raises, without the 'cull: ' prefix that Octave adds,
% and its identifier.
function [message, id] = raisedBy(call)
  message = '';
  id = '';
  try
    [~, ~, ~] = call();
  catch err
    message = regexprep(err.message, '^cull: ', '');
    id = err.identifier;
  end
end

function line = firstLine(message)
  line = strtok(message, "\n");
end

function [message, id] = raisedWithOutputs(outputs)
  message = '';
  id = '';
  d3 = zeros(3, 4);
  try
    switch outputs
      case 0
        cull(d3, d3, 0.1, 0, 0);
      case 1
        k = cull(d3, d3, 0.1, 0, 0);
      case 2
        [k, R] = cull(d3, d3, 0.1, 0, 0);
      case 4
        [k, R, lb, extra] = cull(d3, d3, 0.1, 0, 0);
    end
  catch err
    message = regexprep(err.message, '^cull: ', '');
    id = err.identifier;
  end
end
