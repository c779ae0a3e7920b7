%CULLSOLVE Certified rotation with the most inliers among correspondences with outliers.
%
%   [R, inliers, count, upperBound, info] = CULLSOLVE(X, Y, eps)
%   [...] = CULLSOLVE(X, Y, eps, Name, Value, ...)
%   R = CULLSOLVE(X, Y, eps)
%
%   X and Y are 3xN double matrices of directions: column k of X is paired
%   with column k of Y. Each column is used at unit length; the inputs are
%   not changed. Correspondence k is an inlier of a rotation Q when the
%   squared distance between Q*X(:,k) and Y(:,k) is at most 4*sin(eps/2)^2,
%   that is when the angle between them is at most eps: the test CULL makes.
%   A column without a direction (zero, or with a NaN or infinite
%   component) is an inlier of no rotation.
%
%   CULLSOLVE finds the rotation with the most inliers, with a proof: an
%   exact branch and bound search over the rotations, on all correspondences
%   or on those that pruning with CULL (repeated passes from a lower bound of
%   0) leaves, whichever road the problem shows to be cheaper. Every inlier
%   of a rotation that reaches the pruning's bound survives the pruning, and
%   the best rotation reaches it, so the best rotation among the survivors is
%   the best among all. Finally it counts the inliers of that rotation among
%   all N. R maximises the count; CULLREFINE(X, Y, inliers) gives the
%   least-squares rotation of those inliers, the more accurate one.
%
%   Inputs
%     X, Y        3xN real, full double matrices (Y may have more columns than
%                 X; its first N are used). Directions stored as rows (Nx3)
%                 go in as X' and Y'.
%     eps         inlier threshold angle in radians, a real numeric scalar in
%                 [0, pi].
%
%   Name, Value pairs (names in any case; a later pair overrides an earlier)
%     'Road'      'auto' (default): the search on all correspondences while
%                 it is cheaper than pruning, else pruning first; 'search':
%                 the search on all of them; 'prune': pruning first. The
%                 answer is certified on every road.
%     'MaxNodes'  the most cubes of rotations the search evaluates, a whole
%                 number from 0 up or Inf; default 4e6.
%     'MaxMemory' the most bytes the search's queued cubes may hold, a whole
%                 number from 0 up or Inf; default 2^29 (512 MiB). A smaller
%                 budget costs work, never the certificate.
%     'TimeLimit' the most seconds the search runs, from 0 up; default Inf.
%                 A time limit makes the result depend on the machine and
%                 its load; the other limits do not.
%     'Threads'   threads that share the work: 1 the calling thread only, 0
%                 the CPUs this process may use, at most 64. It wins over
%                 CULL_NUM_THREADS. The results are the same for every
%                 thread count.
%     'Progress'  true for a line on stderr, updated a few times a second,
%                 that says how far the call has come (the pruning's pass,
%                 candidates and survivors; the search's cubes, best count
%                 and bound). It wins over CULL_PROGRESS; default false. It
%                 never changes a result.
%
%   Outputs
%     R           3x3 double, the rotation found (the identity when N = 0).
%     inliers     nx1 uint32, the 1-based columns of its inliers, ascending.
%     count       double, their number n.
%     upperBound  double, a number of inliers that no rotation exceeds. It
%                 equals count when the search proved R optimal; it is larger
%                 only when the search stopped at a limit first.
%     info        struct with the fields
%                   status     'certified', or the limit that ended the
%                              search: 'node limit', 'size limit' (cubes of
%                              1e-9 radians) or 'time limit'; the memory
%                              budget never ends a search
%                   nodes      the cubes the search evaluated
%                   road       the road taken, 'search' or 'prune'
%                   survivors  the correspondences the pruning kept (all
%                              with a direction when it did not run)
%                   seconds    the wall time of the call
%
%   Environment variables, read at each call
%     CULL_NUM_THREADS and CULL_PROGRESS, as for CULL, unless the names
%     Threads and Progress are given.
%
%   Interrupting
%     Ctrl-C stops a call within a fraction of a second; everything the call
%     took is released and the inputs are untouched. In Octave the call ends
%     as Ctrl-C ends any statement. In MATLAB it ends with the error
%     cull:interrupted (untested: MATLAB is not available where CULL is
%     built).
%
%   Errors
%     Each error has an identifier, for try ... catch err, err.identifier;
%     a second line of the message says what was received, and how to mend
%     it where that is plain. Those of X, Y and eps, CULL_NUM_THREADS and
%     CULL_PROGRESS are CULL's (see HELP CULL); besides them:
%     cull:outputCount   'Invalid number of output variables. Expected at most 5 LHS vars.'
%     cull:inputCount    'Invalid number of parameters. Expected 3 parameters.'
%                        (fewer than three)
%     cull:notScalar     'Invalid input. eps must be a real numeric scalar.'
%     cull:optionPairs   'Invalid input. Options must come in Name, Value pairs.'
%     cull:optionName    'Invalid input. Option names must be character vectors.'
%     cull:unknownOption 'Invalid input. Unknown option name.'
%     cull:maxNodes      'Invalid input. MaxNodes must be a whole number from 0 up, or Inf.'
%     cull:maxMemory     'Invalid input. MaxMemory must be a whole number of bytes
%                        from 0 up, or Inf.'
%     cull:timeLimit     'Invalid input. TimeLimit must be a number of seconds
%                        from 0 up, or Inf.'
%     cull:road          'Invalid input. Road must be 'auto', 'search' or 'prune'.'
%     cull:threads       'Invalid input. Threads must be a whole number from 0
%                        (the CPUs this process may use) to 64.'
%     cull:progress      'Invalid input. Progress must be true or false.'
%
%   Example
%     Q = [0 -1 0; 1 0 0; 0 0 1];              % a rotation by 90 degrees about z
%     X = randn(3, 200);  X = X ./ sqrt(sum(X.^2, 1));
%     Y = randn(3, 200);  Y(:, 1:40) = Q * X(:, 1:40);   % 40 inliers
%     [R, inliers, count, upperBound, info] = cullsolve(X, Y, pi/180);
%     % count >= 40 and upperBound == count: R is optimal; inliers has 1:40;
%     % info.status is 'certified'.
%     [R, inliers] = cullsolve(X, Y, pi/180, 'Road', 'search', 'MaxNodes', 1e5);
%
%   CULLSOLVE is a compiled plug-in (cullsolve.mex for Octave,
%   cullsolve.mexa64, cullsolve.mexw64 or cullsolve.mexmaci64 for MATLAB);
%   this file holds its help text and the tests that Octave's TEST CULLSOLVE
%   runs.
%
%   See also CULL, CULLREFINE.

%!shared X, Y, Q, eps
%! eps = pi / 180;
%! [X, Y, Q] = syntheticProblem(300, 0.8, eps, 5);

%!test
%! % Certified, with the inliers of R by the documented test, on every road.
%! for road = {'auto', 'search', 'prune'}
%!   [R, inliers, count, upperBound, info] = cullsolve(X, Y, eps, 'Road', road{1});
%!   assert(upperBound, count);
%!   assert(double(inliers), find(sum((R * X - Y) .^ 2, 1) <= 4 * sin(eps / 2) ^ 2)');
%!   assert(info.status, 'certified');
%!   assert(any(strcmp(info.road, {'search', 'prune'})));
%!   assert(info.survivors <= columns(X) && info.nodes > 0 && info.seconds >= 0);
%! end

%!test
%! % Names in any case; the options' defaults give the three-argument answer.
%! [R, inliers] = cullsolve(X, Y, eps);
%! [R2, inliers2] = cullsolve(X, Y, eps, 'maxnodes', Inf, 'THREADS', 2, 'progress', false);
%! assert(isequal(R2, R) && isequal(inliers2, inliers));

%!test
%! % A node limit ends the search uncertified, with a bound that still holds.
%! [R, inliers, count, upperBound, info] = cullsolve(X, Y, eps, 'Road', 'search', 'MaxNodes', 2);
%! assert(info.status, 'node limit');
%! assert(upperBound >= count);

%!error <Expected at most 5 LHS vars\.> [a, b, c, d, e, f] = cullsolve(X, Y, eps)
%!error id=cull:outputCount [a, b, c, d, e, f] = cullsolve(X, Y, eps)
%!error <Options must come in Name, Value pairs\.\nThe last name, 'Road', has no value\.> cullsolve(X, Y, eps, 'Road')
%!error id=cull:optionPairs cullsolve(X, Y, eps, 'Road')
%!error <Unknown option name\.\n'MaxNode' is none of> cullsolve(X, Y, eps, 'MaxNode', 5)
%!error id=cull:unknownOption cullsolve(X, Y, eps, 'MaxNode', 5)
%!error <Option names must be character vectors\.> cullsolve(X, Y, eps, 5, 5)
%!error id=cull:optionName cullsolve(X, Y, eps, 5, 5)
%!error <Road must be 'auto', 'search' or 'prune'\.\nRoad is 'fast'\.> cullsolve(X, Y, eps, 'Road', 'fast')
%!error id=cull:road cullsolve(X, Y, eps, 'Road', 'fast')
%!error <MaxNodes must be> cullsolve(X, Y, eps, 'MaxNodes', -1)
%!error id=cull:maxNodes cullsolve(X, Y, eps, 'MaxNodes', -1)
%!error <TimeLimit must be> cullsolve(X, Y, eps, 'TimeLimit', NaN)
%!error id=cull:timeLimit cullsolve(X, Y, eps, 'TimeLimit', NaN)
%!error <Threads must be> cullsolve(X, Y, eps, 'Threads', 65)
%!error id=cull:threads cullsolve(X, Y, eps, 'Threads', 65)
%!error <Progress must be true or false\.> cullsolve(X, Y, eps, 'Progress', 2)
%!error id=cull:progress cullsolve(X, Y, eps, 'Progress', 2)
%!error <pass X' and Y'\.> cullsolve(X', Y', eps)
%!error id=cull:rows cullsolve(X', Y', eps)
