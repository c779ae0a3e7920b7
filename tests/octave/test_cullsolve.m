% Calls the Octave build of cullsolve on planted problems and checks its
% results, their classes and shapes, and every error message. Prints a
% summary line and exits with status 1 when a check fails.
function test_cullsolve()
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

  % Planted problems: certified optima with their exact inlier sets.
  cases = [1000 0.99 1; 1000 0.9 1; 400 0.5 10; 600 0.95 0.1];
  for c = 1:rows(cases)
    eps = cases(c, 3) * pi / 180;
    [X, Y, Q] = syntheticProblem(cases(c, 1), cases(c, 2), eps, c);
    what = sprintf('N = %d, %g outliers, eps = %g degrees', cases(c, :));
    [R, inliers, count, upperBound] = cullsolve(X, Y, eps);
    check(isa(R, 'double') && isequal(size(R), [3 3]), [what ': R is a 3x3 double']);
    check(isa(inliers, 'uint32') && (iscolumn(inliers) || isempty(inliers)), ...
          [what ': inliers is a uint32 column']);
    check(isa(count, 'double') && isscalar(count) && isa(upperBound, 'double') && ...
          isscalar(upperBound), [what ': count and upperBound are double scalars']);
    check(norm(R' * R - eye(3)) < 1e-12 && abs(det(R) - 1) < 1e-12, [what ': R is a rotation']);
    recounted = find(sum((R * X - Y) .^ 2, 1) <= 4 * sin(eps / 2) ^ 2)';
    check(isequal(double(inliers), recounted) && count == numel(recounted), ...
          [what ': inliers are the columns R makes inliers, ascending']);
    check(upperBound == count, [what ': certified']);
    planted = nnz(sum((Q * X - Y) .^ 2, 1) <= 4 * sin(eps / 2) ^ 2);
    check(count >= planted, [what ': at least as many inliers as the planted rotation']);
  end

  % One output; the same answer again; the empty problem.
  [X, Y] = syntheticProblem(300, 0.8, pi / 180, 7);
  [R, inliers, count, upperBound] = cullsolve(X, Y, pi / 180);
  R1 = cullsolve(X, Y, single(pi / 180));
  [R2, inliers2] = cullsolve(X, Y, double(single(pi / 180)));
  check(isequal(R1, R2), 'a single eps is used at its own value');
  [R3, inliers3, count3, upperBound3] = cullsolve(X, [Y, randn(3, 4)], pi / 180);
  check(isequal(R3, R) && isequal(inliers3, inliers) && count3 == count && upperBound3 == upperBound, ...
        'repeatable, and a wider Y uses its first N columns');
  [R0, inliers0, count0, upperBound0] = cullsolve(zeros(3, 0), zeros(3, 0), 0.1);
  check(isequal(R0, eye(3)) && isa(inliers0, 'uint32') && isempty(inliers0) && count0 == 0 && ...
        upperBound0 == 0, 'the empty problem gives the identity and no inliers');

  % Every error, one message each.
  d3 = zeros(3, 4);
  calls = {
    @() cullsolve(d3, d3), 'Invalid number of parameters. Expected 3 parameters.'
    @() cullsolve(d3, d3, 0.1, 0), 'Invalid number of parameters. Expected 3 parameters.'
    @() cullsolve(d3, d3, []), 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, 'a'), 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, {1}), 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, 1i), 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, -0.1), 'Invalid input. eps must be between 0 and pi.'
    @() cullsolve(d3, d3, NaN), 'Invalid input. eps must be between 0 and pi.'
    @() cullsolve(zeros(2, 4), d3, single(pi)), 'Invalid input. eps must be between 0 and pi.'
    @() cullsolve(single(d3), d3, 0.1), 'Input argument must be of type double.'
    @() cullsolve(d3, int32(d3), 0.1), 'Input argument must be of type double.'
    @() cullsolve(zeros(2, 4), d3, 0.1), 'Invalid input. Expected 3xn matrices'
    @() cullsolve(d3, zeros(4, 4), 0.1), 'Invalid input. Expected 3xn matrices'
    @() cullsolve(d3 + 1i, d3, 0.1), 'Input argument must be a real, full double matrix.'
    @() cullsolve(d3, sparse(d3), 0.1), 'Input argument must be a real, full double matrix.'
    @() cullsolve(d3, zeros(3, 3), 0.1), 'Invalid input. Y must have at least as many columns as X.'
  };
  for c = 1:rows(calls)
    check(strcmp(raisedBy(calls{c, 1}), calls{c, 2}), sprintf('error "%s" (call %d)', calls{c, 2}, c));
  end
  message = '';
  try
    [a, b, c, d, e] = cullsolve(d3, d3, 0.1);
  catch err
    message = regexprep(err.message, '^cullsolve: ', '');
  end
  check(strcmp(message, 'Invalid number of output variables. Expected at most 4 LHS vars.'), ...
        'error with 5 outputs');

  printf('%d passed, %d failed\n', passed, numel(failures));
  if ~isempty(failures)
    exit(1);
  end
end

% The message a call raises, without the 'cullsolve: ' prefix that Octave adds.
function message = raisedBy(call)
  message = '';
  try
    call();
  catch err
    message = regexprep(err.message, '^cullsolve: ', '');
  end
end
