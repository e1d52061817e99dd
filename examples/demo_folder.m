function folder = demo_folder()
%DEMO_FOLDER  The folder the examples write their pictures to, created if missing.
%   TVPROX_DEMO_DIR when set; otherwise build/demo of the project when the
%   examples run from a checkout (make demo), and tvprox-demo in the current
%   folder when they run from elsewhere (the installed package's doc/examples).
folder = getenv('TVPROX_DEMO_DIR');
if isempty(folder)
  root = fileparts(fileparts(mfilename('fullpath')));
  if exist(fullfile(root, 'sources.txt'), 'file')
    folder = fullfile(root, 'build', 'demo');
  else
    folder = fullfile(pwd, 'tvprox-demo');
  end
end
if ~exist(folder, 'dir'), mkdir(folder); end
end
