% Builds the plug-ins cull, cullsolve and cullrefine with MATLAB's own mex
% command into build-matlab/, each beside its help text: run build_cull from
% the repository root, then addpath('build-matlab').
%
% -compatibleArrayDims: the gateways are written for 32-bit array dimensions.
% The flags keep every double operation rounded one at a time in the written
% order, so that the result matches the other builds bit for bit. The
% refinement needs Eigen's headers: /usr/include/eigen3 (Debian's
% libeigen3-dev), or the folder that the environment variable
% EIGEN_INCLUDE_DIR names. -lut links MATLAB's libut, which has the
% interrupt (Ctrl-C) that a long call polls.
root = fileparts(mfilename('fullpath'));
out = fullfile(root, 'build-matlab');
if ~exist(out, 'dir')
  mkdir(out);
end
eigen = getenv('EIGEN_INCLUDE_DIR');
if isempty(eigen)
  eigen = '/usr/include/eigen3';
end
if ~exist(fullfile(eigen, 'Eigen', 'Dense'), 'file')
  error('build_cull: no Eigen headers in %s; set EIGEN_INCLUDE_DIR to the folder that holds Eigen/.', eigen);
end
shared = {};
for source = {'driver.cpp', 'solve.cpp', 'refine.cpp', 'progress.cpp', 'checks.cpp', ...
              'namedOptions.cpp', 'hostMemory.cpp', 'hostMonitor.cpp'}
  shared{end + 1} = fullfile(root, 'gateway', source{1}); %#ok<SAGROW>
end
for folder = {'engine', 'geometry', 'solver'}
  files = dir(fullfile(root, folder{1}, '*.cpp'));
  for k = 1:numel(files)
    shared{end + 1} = fullfile(root, folder{1}, files(k).name); %#ok<SAGROW>
  end
end
compiler = mex.getCompilerConfigurations('C++', 'Selected');
if strncmp(compiler.ShortName, 'MSVC', 4)  % Visual C++; the others take GCC's flags
  flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
else
  flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off -fno-fast-math'};
end
% A help text may name the version, which VERSION holds.
release = strtrim(fileread(fullfile(root, 'VERSION')));
plugins = {'cull', 'mexFunction.cpp'; 'cullsolve', 'solveMexFunction.cpp'; ...
           'cullrefine', 'refineMexFunction.cpp'};
for p = 1:size(plugins, 1)
  mex('-compatibleArrayDims', ['-I' root], ['-I' eigen], flags{:}, '-outdir', out, ...
      '-output', plugins{p, 1}, fullfile(root, 'gateway', plugins{p, 2}), shared{:}, '-lut');
  helpText = fileread(fullfile(root, 'gateway', [plugins{p, 1} '.m']));
  file = fopen(fullfile(out, [plugins{p, 1} '.m']), 'w');
  fwrite(file, strrep(helpText, '@CULL_VERSION@', release));
  fclose(file);
end
