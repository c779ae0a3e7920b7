function cull_demo(picture)
%CULL_DEMO Prune a synthetic problem with cull and draw what was kept and removed.
%   CULL_DEMO prunes 1000 correspondences, 90 % of them outliers, with eps =
%   1 degree, prints what was removed and kept, and draws in a figure each
%   correspondence's residual angle under the true rotation: kept and removed
%   in two colours, with the threshold eps.
%
%   CULL_DEMO(PICTURE) draws off screen instead and writes the figure to the
%   PNG file PICTURE. In GNU Octave that goes through gnuplot's cairo
%   terminal, which needs gnuplot but neither a display nor Ghostscript.
%
%   See also CULL, SYNTHETICPROBLEM.

  N = 1000;
  outlierFraction = 0.9;
  eps = pi / 180;
  [X, Y, Q, isInlier] = syntheticProblem(N, outlierFraction, eps, 42);

  tic;
  [keptIdx, R, lowerBound] = cull(X, Y, eps, 0, true);
  seconds = toc;

  kept = false(1, N);
  kept(keptIdx) = true;
  residual = acos(min(1, max(-1, sum((Q * X) .* Y, 1))));
  rotationError = acos(min(1, max(-1, (trace(R' * Q) - 1) / 2)));

  fprintf('correspondences       %d\n', N);
  fprintf('true inliers          %d\n', nnz(isInlier));
  fprintf('removed               %d\n', N - numel(keptIdx));
  fprintf('survivors             %d\n', numel(keptIdx));
  fprintf('true inliers kept     %d of %d\n', nnz(kept & isInlier), nnz(isInlier));
  fprintf('lower bound reached   %d\n', lowerBound);
  fprintf('angle of R to truth   %.4f degrees\n', rotationError * 180 / pi);
  fprintf('time                  %.1f ms\n', seconds * 1000);

  toFile = nargin > 0;
  inOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  % 900 x 500 on screen and, a pixel a point, in the picture.
  properties = {'position', [100 100 900 500], 'paperunits', 'points', 'paperposition', [0 0 900 500]};
  if toFile
    properties = [properties, {'visible', 'off'}];
    if inOctave  % gnuplot's notice about itself, and a PNG made without Ghostscript
      warning('off', 'Octave:gnuplot-graphics', 'local');
      warning('off', 'print:nogs', 'local');
    end
  end
  figureHandle = figure(properties{:});
  if toFile && inOctave
    graphics_toolkit(figureHandle, 'gnuplot');
  end
  degrees = residual * 180 / pi;
  semilogy(find(~kept), degrees(~kept), '.', 'color', [0.85 0.33 0.1], 'markersize', 6);
  hold on;
  semilogy(find(kept), degrees(kept), 'o', 'color', [0 0.45 0.74], 'markersize', 4);
  semilogy([1 N], [eps eps] * 180 / pi, 'k--');
  hold off;
  xlabel('correspondence');
  ylabel('residual under the true rotation (degrees)');
  title(sprintf('cull: %d of %d correspondences kept, %d of %d true inliers among them, lower bound %d', ...
                numel(keptIdx), N, nnz(kept & isInlier), nnz(isInlier), lowerBound));
  legend('removed', 'kept', 'threshold eps', 'location', 'southeast');

  if toFile
    device = '-dpng';
    if inOctave
      device = '-dpngcairo';  % gnuplot draws it; -dpng would need Ghostscript
    end
    print(figureHandle, picture, device, '-r72');
    close(figureHandle);
    fprintf('picture               %s\n', picture);
  end
end
