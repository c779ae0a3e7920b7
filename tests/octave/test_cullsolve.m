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

  % Every error, one identifier and message each; the message's first line
  % is the fixed text, a second one says what was received.
  d3 = zeros(3, 4);
  calls = {
    @() cullsolve(d3, d3), 'cull:inputCount', 'Invalid number of parameters. Expected 3 parameters.'
    @() cullsolve(d3, d3, 0.1, 0), 'cull:optionPairs', 'Invalid input. Options must come in Name, Value pairs.'
    @() cullsolve(d3, d3, []), 'cull:notScalar', 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, 'a'), 'cull:notScalar', 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, {1}), 'cull:notScalar', 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, 1i), 'cull:notScalar', 'Invalid input. eps must be a real numeric scalar.'
    @() cullsolve(d3, d3, -0.1), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cullsolve(d3, d3, NaN), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cullsolve(zeros(2, 4), d3, single(pi)), 'cull:epsRange', 'Invalid input. eps must be between 0 and pi.'
    @() cullsolve(single(d3), d3, 0.1), 'cull:invalidType', 'Input argument must be of type double.'
    @() cullsolve(d3, int32(d3), 0.1), 'cull:invalidType', 'Input argument must be of type double.'
    @() cullsolve(zeros(2, 4), d3, 0.1), 'cull:rows', 'Invalid input. Expected 3xn matrices'
    @() cullsolve(d3, zeros(4, 4), 0.1), 'cull:rows', 'Invalid input. Expected 3xn matrices'
    @() cullsolve(d3 + 1i, d3, 0.1), 'cull:notRealFull', 'Input argument must be a real, full double matrix.'
    @() cullsolve(d3, sparse(d3), 0.1), 'cull:notRealFull', 'Input argument must be a real, full double matrix.'
    @() cullsolve(d3, zeros(3, 3), 0.1), 'cull:columns', 'Invalid input. Y must have at least as many columns as X.'
    @() cullsolve(d3, d3, 0.1, 'Road'), 'cull:optionPairs', 'Invalid input. Options must come in Name, Value pairs.'
    @() cullsolve(d3, d3, 0.1, 3, 4), 'cull:optionName', 'Invalid input. Option names must be character vectors.'
    @() cullsolve(d3, d3, 0.1, 'Speed', 4), 'cull:unknownOption', 'Invalid input. Unknown option name.'
    @() cullsolve(d3, d3, 0.1, 'MaxNodes', -1), 'cull:maxNodes', 'Invalid input. MaxNodes must be a whole number from 0 up, or Inf.'
    @() cullsolve(d3, d3, 0.1, 'MaxMemory', 0.5), 'cull:maxMemory', 'Invalid input. MaxMemory must be a whole number of bytes from 0 up, or Inf.'
    @() cullsolve(d3, d3, 0.1, 'TimeLimit', -1), 'cull:timeLimit', 'Invalid input. TimeLimit must be a number of seconds from 0 up, or Inf.'
    @() cullsolve(d3, d3, 0.1, 'Road', 'fast'), 'cull:road', 'Invalid input. Road must be ''auto'', ''search'' or ''prune''.'
    @() cullsolve(d3, d3, 0.1, 'Threads', 100), 'cull:threads', 'Invalid input. Threads must be a whole number from 0 (the CPUs this process may use) to 64.'
    @() cullsolve(d3, d3, 0.1, 'Progress', 'on'), 'cull:progress', 'Invalid input. Progress must be true or false.'
  };
  for c = 1:rows(calls)
    [message, id] = raisedBy(calls{c, 1});
    check(strcmp(strtok(message, "\n"), calls{c, 3}) && strcmp(id, calls{c, 2}), ...
          sprintf('error %s "%s" (call %d)', calls{c, 2}, calls{c, 3}, c));
  end
  message = '';
  id = '';
  try
    [a, b, c, d, e, f] = cullsolve(d3, d3, 0.1);
  catch err
    message = regexprep(err.message, '^cullsolve: ', '');
    id = err.identifier;
  end
  check(strcmp(message, "Invalid number of output variables. Expected at most 5 LHS vars.\nOutputs requested: 6.") ...
        && strcmp(id, 'cull:outputCount'), 'error with 6 outputs');
  message = raisedBy(@() cullsolve(d3, d3, 0.1, 'MaxNode', 1e3));
  check(strcmp(message, ["Invalid input. Unknown option name.\n'MaxNode' is none of MaxNodes, " ...
                         "MaxMemory, TimeLimit, Road, Threads and Progress."]), 'an unknown name is named');

  % The names, in any case: the roads, the limits, the threads; the fifth
  % output says how the call went.
  [X, Y] = syntheticProblem(400, 0.9, 2 * pi / 180, 11);
  eps = 2 * pi / 180;
  [R, inliers, count, upperBound, info] = cullsolve(X, Y, eps);
  check(isstruct(info) && isequal(fieldnames(info), {'status'; 'nodes'; 'road'; 'survivors'; 'seconds'}), ...
        'info has the fields status, nodes, road, survivors, seconds');
  check(strcmp(info.status, 'certified') && info.nodes > 0 && info.survivors <= 400 && info.seconds >= 0, ...
        'info of a certified call');
  [RS, inliersS, countS, upperBoundS, infoS] = cullsolve(X, Y, eps, 'road', 'SEARCH');
  check(strcmp(infoS.road, 'search') && infoS.survivors == 400 && countS == count && upperBoundS == countS, ...
        'the road search, certified with the same count');
  [RP, inliersP, countP, upperBoundP, infoP] = cullsolve(X, Y, eps, 'Road', 'prune', 'Threads', 3);
  check(strcmp(infoP.road, 'prune') && countP == count && upperBoundP == countP, ...
        'the road prune on 3 threads, certified with the same count');
  [RN, inliersN, countN, upperBoundN, infoN] = cullsolve(X, Y, eps, 'Road', 'search', 'MaxNodes', 3);
  check(strcmp(infoN.status, 'node limit') && upperBoundN >= countN, 'a node limit ends the search');
  setenv('CULL_NUM_THREADS', 'many');
  [RT, inliersT] = cullsolve(X, Y, eps, 'Threads', 2);
  unsetenv('CULL_NUM_THREADS');
  check(isequal(RT, R) && isequal(inliersT, inliers), 'Threads wins over CULL_NUM_THREADS, with the same answer');

  printf('%d passed, %d failed\n', passed, numel(failures));
  if ~isempty(failures)
    exit(1);
  end
end

% The message a call raises, without the 'cullsolve: ' prefix that Octave
% adds, and its identifier.
function [message, id] = raisedBy(call)
  message = '';
  id = '';
  try
    call();
  catch err
    message = regexprep(err.message, '^cullsolve: ', '');
    id = err.identifier;
  end
end
