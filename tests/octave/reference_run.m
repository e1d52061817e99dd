function [x, n] = reference_run(module, y, lambda, rho, maxIter, tol)
  % Runs the host-free C++ solver of MODULE ('planarprox', 'planarproxpar' or
  % 'volumeproxpar'; with '-single' appended, its single-precision entry
  % point on single(y), the result returned as double) on the same inputs as
  % a module call, through the reference_solve tool built beside the tests.
  tool = getenv('TVPROX_REFERENCE');
  in = [tempname() '.in'];
  out = [tempname() '.out'];
  dims = size(y);
  if isempty(strfind(module, 'volumeproxpar'))
    % The 2-D modules read any array as an mxGetM x mxGetN matrix.
    dims = [size(y, 1), numel(y) / max(size(y, 1), 1)];
    if size(y, 1) == 0, dims = [0, size(y, 2)]; end
  end
  fid = fopen(in, 'wb');
  fwrite(fid, [dims, lambda, rho, maxIter, tol(1), tol(2), double(y(:).')], 'double');
  fclose(fid);
  % One thread: a module run on any team is compared with the same reference.
  status = system(sprintf('OMP_NUM_THREADS=1 "%s" %s "%s" "%s"', tool, module, in, out));
  if status ~= 0
    error('reference_run:failed', 'reference_solve failed with status %d', status);
  end
  fid = fopen(out, 'rb');
  v = fread(fid, Inf, 'double');
  fclose(fid);
  delete(in);
  delete(out);
  n = v(1);
  x = reshape(v(2:end), size(y));
end
