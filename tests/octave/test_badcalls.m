% Malformed and extreme calls of every module, all in this one Octave
% process: each is refused with its own identifier or answered as documented,
% no input changes, and the module still works afterwards.
addpath(getenv('TVPROX_MODULE_DIR'));
addpath(getenv('TVPROX_TEST_DIR'));

% One row per module: its name and the layout of its data (see badcall_sweep).
% TVPROX_SWEEP_MODULES (names separated by commas) may pick some of them.
modules = {{'planarprox', '2-D'}, {'planarproxpar', '2-D'}, {'volumeproxpar', '3-D'}};
chosen = getenv('TVPROX_SWEEP_MODULES');
if ~isempty(chosen)
  modules = modules(cellfun(@(m) any(strcmp(m{1}, strsplit(chosen, ','))), modules));
end
for m = 1:numel(modules)
  [tried, refused] = badcall_sweep(modules{m}{:});
  printf('%s: %d calls tried, %d refused\n', modules{m}{1}, tried, refused);
end

tvtest_summary();
