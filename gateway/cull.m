%CULL Prune outlier correspondences for rotation search, removing only provable outliers.
%
%   [keptIdx, R, lowerBound] = CULL(X, Y, eps, lowerBound, repeat)
%
%   X and Y are 3xN double matrices of directions: column k of X is paired
%   with column k of Y. Each column is used at unit length; the inputs are
%   not changed. Correspondence k is an inlier of a rotation Q when the angle
%   between Q*X(:,k) and Y(:,k) is at most eps.
%
%   CULL assumes in turn that each correspondence is an inlier, bounds the
%   number of inliers that any rotation keeping it an inlier can have, and
%   removes it when that bound is below lowerBound. A correspondence is only
%   removed when no rotation with at least lowerBound inliers can make it an
%   inlier, so every inlier of a rotation that reaches the lower bound survives,
%   one-to-many matches (several columns sharing one X direction) included.
%   On the way, the best rotation of each candidate is counted; whenever one
%   beats the lower bound, the bound rises to its inlier count. A column
%   without a direction (zero, or with a NaN or infinite component) is an
%   inlier of no rotation: it is removed before the first pass.
%
%   Inputs
%     X, Y        3xN real, full double matrices (Y may have more columns than
%                 X; its first N are used). Directions stored as rows (Nx3)
%                 go in as X' and Y'.
%     eps         inlier threshold angle in radians (real numeric scalar),
%                 from 0 to pi inclusive.
%     lowerBound  number of inliers to beat, truncated toward zero to a 32-bit
%                 integer; NaN, Inf and values beyond +-2^31 count as -2^31.
%     repeat      true (nonzero, NaN included) to repeat passes over the
%                 survivors with the raised bound until a pass removes
%                 nothing; false (0) for a single pass.
%
%   Outputs
%     keptIdx     nx1 uint32, the 1-based columns of the survivors in the
%                 order the removals leave them (not sorted).
%     R           3x3 double, the best rotation found; all zeros when no
%                 rotation beat the given lower bound.
%     lowerBound  double, the final lower bound (never below the input).
%
%   Threads and progress
%     Environment variables, read at each call:
%     CULL_NUM_THREADS  the number of threads: unset, empty or 1 for the
%                 calling thread only, 0 for the CPUs this process may use,
%                 or a positive whole number (at most 64 are used). The
%                 results are the same for every thread count.
%                 Example: setenv('CULL_NUM_THREADS', '4').
%     CULL_PROGRESS  1 for a line on stderr, updated a few times a second,
%                 that says how far the call has come (pass, candidates
%                 done, survivors, bound); unset, empty or 0 for none. It
%                 never changes a result.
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
%     it where that is plain.
%     cull:outputCount     'Invalid number of output variables. Expected 3 LHS vars.'
%     cull:inputCount      'Invalid number of parameters. Expected 5 parameters.'
%     cull:notScalar       'Invalid input. eps, lowerBound and repeat must be
%                          real numeric scalars.'
%     cull:epsRange        'Invalid input. eps must be between 0 and pi.'
%     cull:invalidType     'Input argument must be of type double.'
%     cull:rows            'Invalid input. Expected 3xn matrices'
%     cull:notRealFull     'Input argument must be a real, full double matrix.'
%     cull:tooMany         'Invalid input. At most 2147483647 correspondences
%                          are supported.'
%     cull:columns         'Invalid input. Y must have at least as many columns as X.'
%     cull:threadsVariable 'Invalid CULL_NUM_THREADS. Expected it unset or empty
%                          (one thread), 0 (one thread per core) or a positive
%                          whole number of threads.'
%     cull:progressVariable 'Invalid CULL_PROGRESS. Expected it unset or empty
%                          (no progress), 0 (no progress) or 1.'
%     cull:outOfMemory     'Out of memory.'
%     cull:interrupted     'Interrupted.' (MATLAB; see Interrupting)
%
%   Example
%     Q = [0 -1 0; 1 0 0; 0 0 1];              % a rotation by 90 degrees about z
%     X = randn(3, 200);  X = X ./ sqrt(sum(X.^2, 1));
%     Y = randn(3, 200);  Y(:, 1:40) = Q * X(:, 1:40);   % 40 inliers
%     [kept, R, lb] = cull(X, Y, pi/180, 0, true);
%     % kept contains 1:40; lb >= 40; R is close to Q.
%
%   CULL is a compiled plug-in (cull.mex for Octave, cull.mexa64, cull.mexw64
%   or cull.mexmaci64 for MATLAB); this file holds its help text, and the
%   tests and demos that Octave's TEST CULL and DEMO CULL run.
%
%   cull @CULL_VERSION@, BSD 3-Clause License.
%
%   See also CULLSOLVE, CULLREFINE, CULL_DEMO, SYNTHETICPROBLEM.

%!demo
%! % Prune 1000 correspondences, 90 % of them outliers, with eps = 1 degree.
%! eps = pi / 180;
%! [X, Y, Q, isInlier] = syntheticProblem(1000, 0.9, eps, 42);
%! [keptIdx, R, lowerBound] = cull(X, Y, eps, 0, true);
%! fprintf('%d of %d correspondences kept, %d of the %d true inliers among them\n', ...
%!         numel(keptIdx), columns(X), nnz(isInlier(keptIdx)), nnz(isInlier));
%! fprintf('lower bound %d; R is %.3f degrees from the true rotation\n', lowerBound, ...
%!         acos(min(1, (trace(R' * Q) - 1) / 2)) * 180 / pi);

%!demo
%! % The same problem drawn: each correspondence's residual angle under the
%! % true rotation, kept and removed, with the threshold eps.
%! cull_demo();

%!shared X, Y, Q, eps, trueInliers
%! eps = pi / 180;
%! [X, Y, Q] = syntheticProblem(300, 0.8, eps, 3);
%! trueInliers = find(acos(min(1, sum((Q * X) .* Y, 1))) <= eps);

%!test
%! % Every inlier of the true rotation survives, and R makes exactly
%! % lowerBound inliers (counted here with a margin for rounding).
%! [keptIdx, R, lowerBound] = cull(X, Y, eps, 0, true);
%! assert(class(keptIdx), 'uint32');
%! assert(size(keptIdx, 2), 1);
%! assert(numel(unique(keptIdx)), numel(keptIdx));
%! assert(all(keptIdx >= 1 & keptIdx <= columns(X)));
%! assert(all(ismember(trueInliers, keptIdx)));
%! assert(lowerBound, numel(trueInliers));
%! assert(R' * R, eye(3), 1e-14);
%! assert(det(R), 1, 1e-14);
%! distance = sum((R * X - Y) .^ 2, 1);
%! chordSq = 4 * sin(eps / 2) ^ 2;
%! assert([nnz(distance <= chordSq * (1 - 1e-9)), nnz(distance <= chordSq * (1 + 1e-9))], ...
%!        [lowerBound, lowerBound]);

%!test
%! % Repeated passes prune the survivors of the first pass further, and the
%! % inputs are left as they were.
%! [keptOnce, ~, boundOnce] = cull(X, Y, eps, 0, false);
%! [keptRepeated, ~, boundRepeated] = cull(X, Y, eps, 0, true);
%! assert(all(ismember(keptRepeated, keptOnce)));
%! assert(numel(keptRepeated) < numel(keptOnce));
%! assert(boundRepeated >= boundOnce);
%! [X0, Y0] = syntheticProblem(300, 0.8, eps, 3);
%! assert(isequal(X, X0) && isequal(Y, Y0));

%!test
%! % The same call gives the same answer bit for bit; the scalars may be of
%! % any real numeric or logical class, and a wider Y uses its first N columns.
%! [keptIdx, R, lowerBound] = cull(X, Y, eps, 0, true);
%! calls = {{X, Y, eps, 0, true}, {X, Y, eps, int32(0), 1}, {X, [Y, Y(:, 1:7)], eps, false, 2}};
%! for c = 1:numel(calls)
%!   [keptAgain, RAgain, boundAgain] = cull(calls{c}{:});
%!   assert(isequal(keptAgain, keptIdx) && isequal(RAgain, R) && boundAgain == lowerBound, ...
%!          sprintf('call %d differs', c));
%! end

%!test
%! % No correspondences: nothing kept, R zero, the lower bound as converted.
%! bounds = [7.9 7; -2.9 -2; NaN -2^31; Inf -2^31; 3e9 -2^31];
%! for b = 1:rows(bounds)
%!   [keptIdx, R, lowerBound] = cull(zeros(3, 0), zeros(3, 0), eps, bounds(b, 1), false);
%!   assert(class(keptIdx), 'uint32');
%!   assert(size(keptIdx), [0 1]);
%!   assert(R, zeros(3));
%!   assert(lowerBound, bounds(b, 2));
%! end

%!error <Invalid number of output variables\. Expected 3 LHS vars\.> [k, R] = cull(zeros(3, 4), zeros(3, 4), 0.1, 0, false)
%!error id=cull:outputCount [k, R] = cull(zeros(3, 4), zeros(3, 4), 0.1, 0, false)
%!error <Invalid number of parameters\. Expected 5 parameters\.> [k, R, b] = cull(zeros(3, 4), zeros(3, 4), 0.1, 0)
%!error id=cull:inputCount [k, R, b] = cull(zeros(3, 4), zeros(3, 4), 0.1, 0)
%!error <Invalid input\. eps, lowerBound and repeat must be real numeric scalars\.\nlowerBound is a 1x1 char array\.> [k, R, b] = cull(zeros(3, 4), zeros(3, 4), 0.1, 'a', false)
%!error id=cull:notScalar [k, R, b] = cull(zeros(3, 4), zeros(3, 4), 0.1, 'a', false)
%!error <Invalid input\. eps must be between 0 and pi\.> [k, R, b] = cull(zeros(3, 4), zeros(3, 4), -0.1, 0, false)
%!error id=cull:epsRange [k, R, b] = cull(zeros(3, 4), zeros(3, 4), -0.1, 0, false)
%!error <eps must be between 0 and pi\.\neps is 5 \(radians\); 5 degrees is 5\*pi/180\.> [k, R, b] = cull(zeros(3, 4), zeros(3, 4), 5, 0, false)
%!error <Input argument must be of type double\.\nX is a 3x4 single array: pass double\(X\)\.> [k, R, b] = cull(single(zeros(3, 4)), zeros(3, 4), 0.1, 0, false)
%!error id=cull:invalidType [k, R, b] = cull(single(zeros(3, 4)), zeros(3, 4), 0.1, 0, false)
%!error <Invalid input\. Expected 3xn matrices> [k, R, b] = cull(zeros(3, 4), zeros(4, 4), 0.1, 0, false)
%!error id=cull:rows [k, R, b] = cull(zeros(3, 4), zeros(4, 4), 0.1, 0, false)
%!error <Expected 3xn matrices\nX and Y are 5x3 and 5x3: pass X' and Y'\.> [k, R, b] = cull(zeros(5, 3), zeros(5, 3), 0.1, 0, false)
%!error <Input argument must be a real, full double matrix\.> [k, R, b] = cull(zeros(3, 4), sparse(zeros(3, 4)), 0.1, 0, false)
%!error id=cull:notRealFull [k, R, b] = cull(zeros(3, 4), sparse(zeros(3, 4)), 0.1, 0, false)
%!error <Invalid input\. Y must have at least as many columns as X\.> [k, R, b] = cull(zeros(3, 4), zeros(3, 3), 0.1, 0, false)
%!error id=cull:columns [k, R, b] = cull(zeros(3, 4), zeros(3, 3), 0.1, 0, false)
